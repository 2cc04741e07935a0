// Bytes made safe for a terminal and for one line of a report: names from
// untrusted string tables, sources and command lines, what a client sent.
// Printable ASCII stands for itself, a backslash is written \\ and every
// other byte \xNN, so that no byte breaks a line or reaches the terminal as
// a control, a NUL cannot cut a message short, and every shown text reads
// back as exactly one string of bytes: the text \x01 is never the byte 0x01.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace toolbox {

void append_printable(std::string& out, std::string_view text);

// The number of bytes append_printable writes for `text`.
std::size_t printable_size(std::string_view text);

// What append_printable writes, as a string of its own: for messages.
std::string printable(std::string_view text);

// The same in double quotes, a quote inside written \".
void append_quoted(std::string& out, std::string_view text);

}  // namespace toolbox
