// Text from sources and command lines, made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace fixturegen {

// `text` with every byte outside printable ASCII as \xNN and a backslash as
// \\, so that a NUL cannot cut a message short, no escape sequence reaches
// the terminal, and every shown text reads back as one string of bytes.
std::string printable(std::string_view text);

}  // namespace fixturegen
