// Showing bytes a client sent, and failed calls, in report lines.
#pragma once

#include "sysio/error.h"

#include <cstddef>
#include <string>

namespace relay {

// Appends the bytes in double quotes: printable ASCII as it is, quote and
// backslash escaped, everything else as \xNN, so that no byte a client sends
// can break a report line or the terminal.
void append_quoted(std::string& out, const unsigned char* bytes, std::size_t size);

// Appends the bytes as a JSON string: printable ASCII as it is, quote and
// backslash escaped, every other byte as \u00NN, so that each character's
// code is one byte of the original whatever the bytes were.
void append_json_string(std::string& out, const unsigned char* bytes, std::size_t size);

// "recv: Connection reset by peer"
std::string error_text(const sysio::Error& error);

}  // namespace relay
