// libFuzzer target: the element texts of the log lines against snprintf on
// fuzzed values.
//
// Input layout:
//   0    the format: ints, bytes, floats "%f ", floats "%0.3f ", doubles "%e ",
//        doubles "%0.3f " (modulo 6)
//   1    the room of the area the run writes into, in widest texts (1 to 64,
//        enough for bytes to go in blocks of 16): a run that fills it is
//        resumed in a fresh one, as a log line is
//   2-   the elements' memory, as many whole elements as there are
// Every element's text must equal snprintf's, and the run must neither stop
// with room left nor write past the area's end.
#include "client/element_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace client_detail;

struct Format {
    const ElementText& text;
    int size;
    const char* conversion;
};

const Format formats[] = {
    {int_text, 4, "%d "},           {byte_text, 1, "%d "},
    {float_six_decimals, 4, "%f "}, {float_three_decimals, 4, "%0.3f "},
    {double_scientific, 8, "%e "},  {double_three_decimals, 8, "%0.3f "},
};

int printf_text(const Format& format, const std::uint8_t* element, char* text, std::size_t room) {
    switch (format.size) {
        case 1:
            return std::snprintf(text, room, format.conversion, *element);
        case 4:
            if (&format.text == &int_text) {
                int value;
                std::memcpy(&value, element, 4);
                return std::snprintf(text, room, format.conversion, value);
            } else {
                float value;
                std::memcpy(&value, element, 4);
                return std::snprintf(text, room, format.conversion, static_cast<double>(value));
            }
        default:
            double value;
            std::memcpy(&value, element, 8);
            return std::snprintf(text, room, format.conversion, value);
    }
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "element_text_fuzz: broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Format& format = formats[data[0] % 6];
    const int widest = format.text.widest;
    const int room = widest * (1 + data[1] % 64);
    const std::uint8_t* elements = data + 2;
    const int count = static_cast<int>((size - 2) / static_cast<std::size_t>(format.size));

    // The area's end is the end of an allocation, so the address sanitizer
    // catches a write past it.
    char* area = static_cast<char*>(std::malloc(static_cast<std::size_t>(room)));
    check(area != nullptr, "no memory");
    int next = 0;
    while (next < count) {
        char* out = area;
        const int first = next;
        next = format.text.append_run(elements, first, count, out, area + room);
        check(next > first, "a run wrote nothing into an empty area");
        check(next == count || area + room - out < widest, "a run stopped with room left");

        // Element by element against snprintf.
        const char* at = area;
        for (int i = first; i < next; ++i) {
            char expected[widest_fixed_text + 1];
            const int length =
                printf_text(format, elements + i * format.size, expected, sizeof expected);
            check(length > 0 && length <= widest, "snprintf's text is wider than the widest");
            if (out - at < length || std::memcmp(at, expected, length) != 0) {
                std::fprintf(
                    stderr, "element_text_fuzz: element %d: snprintf \"%s\", the log \"%.*s\"\n", i,
                    expected, static_cast<int>(out - at < length ? out - at : length), at);
                std::abort();
            }
            at += length;
        }
        check(at == out, "the run wrote more than the texts");
    }
    std::free(area);
    return 0;
}
