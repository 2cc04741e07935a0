// The progress lines of the client. A transfer's line is a header with a
// count, one text per element and a newline; the other lines are printed.
#pragma once

#include "client/element_text.h"

#include <cstdio>
#include <span>

namespace client_detail {

// Writes `header` (a printf format with one %d) filled with `count`, then
// the texts of the first `elements` elements of `values`, then "\n", to
// `destination`; nothing when it is nullptr. The line is made in `area` (with
// room for the header and the widest element text at least) and written
// out each time the area is full, so a line that fits goes out in one write.
void write_transfer_line(std::FILE* destination, std::span<char> area, const char* header,
                         int count, const void* values, int elements, const ElementText& text);

// Prints a progress line to `destination`; nothing when it is nullptr.
[[gnu::format(printf, 2, 3)]] void write_log(std::FILE* destination, const char* format, ...);

}  // namespace client_detail
