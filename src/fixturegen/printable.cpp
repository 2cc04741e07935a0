/*
 * Escapes text byte by byte. Each byte is made unsigned first, so that 0xe9 picks hex digits 14
 * and 9 and comes out as \xe9, not a negative index.
 */
#include "fixturegen/printable.h"

namespace fixturegen {

std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace fixturegen
