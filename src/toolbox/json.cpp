#include "toolbox/json.h"

#include <array>
#include <cstdint>

#include "toolbox/plain_bytes.h"

namespace toolbox {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// What may follow a lead byte in valid UTF-8: the length of its sequence
// (0 for a byte that leads none) and the range of the byte after it, which
// keeps out the overlong forms (after 0xE0 and 0xF0), the surrogates (after
// 0xED) and the codes above U+10FFFF (after 0xF4). Every later byte of a
// sequence is one from 0x80 to 0xBF.
struct Lead {
    std::uint8_t length;
    std::uint8_t low, high;
};

constexpr std::array<Lead, 256> leads = [] {
    std::array<Lead, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::uint8_t length = byte >= 0xc2 && byte <= 0xdf   ? 2
                                    : byte >= 0xe0 && byte <= 0xef ? 3
                                    : byte >= 0xf0 && byte <= 0xf4 ? 4
                                                                   : 0;
        // Every field given here: with default member initializers GCC 12,
        // optimising, leaves the elements of a table made so zero.
        table[byte] = Lead{length, 0x80, 0xbf};
    }
    table[0xe0].low = 0xa0;
    table[0xed].high = 0x9f;
    table[0xf0].low = 0x90;
    table[0xf4].high = 0x8f;
    return table;
}();

// The length of the valid UTF-8 sequence that `text` starts with, a byte
// from 0x80 first; 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    const Lead lead = leads[static_cast<unsigned char>(text[0])];
    if (lead.length == 0 || text.size() < lead.length) return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < lead.low || second > lead.high) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
    }
    return lead.length;
}

void append_control(std::string& out, unsigned code) {
    const char escape[] = {'\\', 'u', '0', '0', hex_digits[code >> 4], hex_digits[code & 0xf]};
    out.append(escape, sizeof escape);
}

}  // namespace

bool append_json_string(std::string& out, std::string_view text) {
    out += '"';
    bool exact = true;
    for (;;) {
        const std::size_t plain = plain_bytes::plain_prefix<true>(text);
        out.append(text.data(), plain);
        text.remove_prefix(plain);
        if (text.empty()) break;
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte == '"' || byte == '\\') {
            const char escape[] = {'\\', static_cast<char>(byte)};
            out.append(escape, sizeof escape);
            text.remove_prefix(1);
        } else if (byte < 0x80) {
            append_control(out, byte);  // below 0x20, or 0x7f
            text.remove_prefix(1);
        } else if (const std::size_t length = sequence_length(text); length == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD
            exact = false;
            text.remove_prefix(1);
        } else if (byte == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
            append_control(out, static_cast<unsigned char>(text[1]));  // U+0080 to U+009F
            text.remove_prefix(2);
        } else {
            out.append(text.data(), length);
            text.remove_prefix(length);
        }
    }
    out += '"';
    return exact;
}

void append_json_hex(std::string& out, std::string_view bytes) {
    out += '"';
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* digits = out.data() + start;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *digits++ = hex_digits[byte >> 4];
        *digits++ = hex_digits[byte & 0xf];
    }
    out += '"';
}

void append_json_hex_member(std::string& out, std::string_view name, std::string_view text) {
    out += ",\"";
    out += name;
    out += "_hex\":";
    append_json_hex(out, text);
}

}  // namespace toolbox
