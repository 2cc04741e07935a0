#include "receiver/text.h"

#include <cstdio>
#include <cstring>

namespace relay {

namespace {

// Quotes the bytes, escaping the quote, the backslash and every byte outside
// printable ASCII with `escape` (a printf format for one byte).
void append_escaped(std::string& out, const unsigned char* bytes, std::size_t size,
                    const char* escape) {
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, escape, byte);
            out += escaped;
        }
    }
    out += '"';
}

}  // namespace

void append_quoted(std::string& out, const unsigned char* bytes, std::size_t size) {
    append_escaped(out, bytes, size, "\\x%02x");
}

void append_json_string(std::string& out, const unsigned char* bytes, std::size_t size) {
    append_escaped(out, bytes, size, "\\u%04x");
}

std::string error_text(const sysio::Error& error) {
    return std::string(error.call) + ": " + std::strerror(error.number);
}

}  // namespace relay
