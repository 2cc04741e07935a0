#include "client/log_line.h"

#include <algorithm>
#include <cstdarg>

namespace client_detail {

namespace {

// A log that cannot be written does not stop the transfer, as printf's
// result never did: the stream keeps its error indicator for the caller.
void write_out(std::FILE* destination, const char* start, const char* end) {
    (void)std::fwrite(start, 1, static_cast<std::size_t>(end - start), destination);
}

}  // namespace

void write_transfer_line(std::FILE* destination, std::span<char> area, const char* header,
                         int count, const void* values, int elements, const ElementText& text) {
    if (destination == nullptr) return;
    char* const start = area.data();
    // One byte stays free for the newline.
    const char* const end = start + area.size() - 1;

    // A header of a few dozen bytes always fits; a failed one is left out,
    // and one cut short by a small area ends where the area does.
    const int header_length = std::snprintf(start, area.size(), header, count);
    char* out = start + std::clamp(header_length, 0, static_cast<int>(end - start));
    int next = 0;
    while (next < elements) {
        next = text.append_run(values, next, elements, out, end);
        if (next < elements) {
            write_out(destination, start, out);
            out = start;
        }
    }
    *out++ = '\n';
    write_out(destination, start, out);
}

void write_log(std::FILE* destination, const char* format, ...) {
    if (destination == nullptr) return;
    std::va_list arguments;
    va_start(arguments, format);
    // Not examined, as for the transfer lines.
    (void)std::vfprintf(destination, format, arguments);
    va_end(arguments);
}

}  // namespace client_detail
