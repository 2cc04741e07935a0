// A name as the text and DOT reports show it: printable (toolbox/printable.h)
// and, past 4,096 bytes, cut there and followed by "... (N bytes)" with the
// name's whole size, so that one long name used by many symbols cannot
// make the report gigabytes long. JSON keeps every name whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace symdeps {

inline constexpr std::size_t longest_shown_name = 4096;

void append_shown_name(std::string& out, std::string_view name);

// The number of bytes append_shown_name writes for `name`.
std::size_t shown_name_size(std::string_view name);

}  // namespace symdeps
