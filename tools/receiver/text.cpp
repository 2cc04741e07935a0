/*
 * Turns raw bytes into quoted printable ASCII and failed calls into readable messages.
 */
#include "text.h"

#include <cstdio>
#include <cstring>

namespace relay {

// Keeps what out already holds; size alone ends the loop, so NUL bytes are escaped too.
void append_quoted(std::string& out, const unsigned char* bytes, std::size_t size) {
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = bytes[i];
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            // Four characters plus the terminator: byte 0x0a becomes \x0a.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    out += '"';
}

std::string error_text(const sysio::Error& error) {
    // Copies strerror's text at once, since a later call may overwrite it.
    return std::string(error.call) + ": " + std::strerror(error.number);
}

}  // namespace relay
