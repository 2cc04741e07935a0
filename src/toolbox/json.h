// JSON text from bytes of any value: strings that read back as exactly the
// bytes they were made from, or carry those bytes beside them.
//
// A string's valid UTF-8 goes out as it is. The quote and the backslash are
// escaped, and control characters (U+0000 to U+001F and U+007F to U+009F)
// are written \u00NN, so that no line breaks and no terminal takes a control
// from a report. Each byte that is no part of valid UTF-8 is written U+FFFD:
// a continuation byte without its lead, a sequence cut short, an overlong
// form, a surrogate (U+D800 to U+DFFF), a code above U+10FFFF, the bytes
// 0xC0, 0xC1 and 0xF5 to 0xFF. Such a string cannot give its bytes back, so
// its member is followed by `<name>_hex`: the bytes in lower-case hex.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace toolbox {

// Appends `text` as a JSON string. True when the string reads back as
// `text`, false when a byte of it was written as U+FFFD.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view text);

// Appends the bytes' lower-case hex digits as a JSON string.
void append_json_hex(std::string& out, std::string_view bytes);

// Appends "name":"text", and ,"name_hex":"..." after it when the string
// does not read back as `text`.
inline void append_json_member(std::string& out, std::string_view name, std::string_view text);

// Appends ,"name_hex":"..." of `text`.
void append_json_hex_member(std::string& out, std::string_view name, std::string_view text);

// Appends "name":[...] of `count` strings, the i-th `text_at(i)`, and when
// one of them does not read back as its bytes, ,"name_hex":[...] after it
// with the hex of every one, in the same order.
template <typename TextAt>
void append_json_array_member(std::string& out, std::string_view name, std::size_t count,
                              TextAt text_at);

// The same of the strings of a vector or a span.
template <typename Strings>
void append_json_array_member(std::string& out, std::string_view name, const Strings& strings) {
    append_json_array_member(out, name, std::size(strings),
                             [&](std::size_t i) -> std::string_view { return strings[i]; });
}

// Appends "name": with the member's name as it is: names are the writer's
// own, plain ASCII. Inline, so that a name known where it is written is
// copied as a literal would be.
inline void append_json_name(std::string& out, std::string_view name) {
    // One append, as a literal "\"name\":" would be: most members are short.
    char quoted[32];
    if (name.size() + 3 > sizeof quoted) {
        out.append(1, '"').append(name).append("\":");
        return;
    }
    quoted[0] = '"';
    std::memcpy(quoted + 1, name.data(), name.size());
    quoted[name.size() + 1] = '"';
    quoted[name.size() + 2] = ':';
    out.append(quoted, name.size() + 3);
}

inline void append_json_member(std::string& out, std::string_view name, std::string_view text) {
    append_json_name(out, name);
    if (!append_json_string(out, text)) append_json_hex_member(out, name, text);
}

template <typename TextAt>
void append_json_array_member(std::string& out, std::string_view name, std::size_t count,
                              TextAt text_at) {
    append_json_name(out, name);
    out += '[';
    bool exact = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        exact &= append_json_string(out, text_at(i));
    }
    out += ']';
    if (exact) return;
    out += ",\"";
    out += name;
    out += "_hex\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        append_json_hex(out, text_at(i));
    }
    out += ']';
}

}  // namespace toolbox
