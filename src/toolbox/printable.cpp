/*
 * Escapes text by copying each run of plain bytes whole and then writing one escape for the byte
 * that ends it; the size count walks the same runs without writing, so the two must change
 * together.
 */
#include "toolbox/printable.h"

#include "toolbox/plain_bytes.h"

namespace toolbox {
namespace {

template <bool quoted>
void append_escaped(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    for (;;) {
        const std::size_t plain = plain_bytes::plain_prefix<quoted>(text);
        out.append(text.data(), plain);
        if (plain == text.size()) return;
        const auto byte = static_cast<unsigned char>(text[plain]);
        // A quote gets here only when `quoted`, since otherwise plain_prefix counts it as plain.
        if (byte == '\\' || byte == '"') {
            const char escape[] = {'\\', static_cast<char>(byte)};
            out.append(escape, sizeof escape);
        } else {
            // The high half comes first: byte 0x1b takes hex[1] and hex[11], giving \x1b.
            const char escape[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
            out.append(escape, sizeof escape);
        }
        text.remove_prefix(plain + 1);
    }
}

}  // namespace

void append_printable(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    append_escaped<true>(out, text);
    out += '"';
}

std::size_t printable_size(std::string_view text) {
    std::size_t size = text.size();
    for (;;) {
        const std::size_t plain = plain_bytes::plain_prefix<false>(text);
        if (plain == text.size()) return size;
        // The byte itself is already counted in `size`, so a backslash totals 2 and another byte
        // 4.
        size += text[plain] == '\\' ? 1 : 3;  // \\ or \xNN
        text.remove_prefix(plain + 1);
    }
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_printable(out, text);
    return out;
}

}  // namespace toolbox
