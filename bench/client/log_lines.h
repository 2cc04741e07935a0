// The transfer log lines the client benchmarks measure: each kind of
// transfer with its header and element texts, beside the line it replaced,
// made with one printf call per element.
#pragma once

#include "client/element_text.h"
#include "client/log_line.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace bench_lines {

// Every transfer moves 512,000 bytes, the most one typed transfer holds.
constexpr int transfer_bytes = 512000;

enum class Element { integer, byte, single, double_precision };

struct LineCase {
    const char* transfer;  // the Client operation
    const char* header;
    Element element;
    int element_size;
    const client_detail::ElementText* text;
    // The former line's call for one element.
    void (*print_element)(const void* values, int index);

    int count() const { return transfer_bytes / element_size; }
};

template <typename T>
T element_at(const void* values, int index) {
    T value;
    std::memcpy(&value, static_cast<const char*>(values) + static_cast<long>(index) * sizeof(T),
                sizeof(T));
    return value;
}

inline const LineCase line_cases[] = {
    {"recv_ints", "Server: received %d ints - ", Element::integer, 4, &client_detail::int_text,
     [](const void* v, int i) { std::printf("%d ", element_at<int>(v, i)); }},
    {"recv_floats", "Server: received %d floats - ", Element::single, 4,
     &client_detail::float_six_decimals,
     [](const void* v, int i) {
         std::printf("%f ", static_cast<double>(element_at<float>(v, i)));
     }},
    {"recv_doubles", "Server: received %d doubles - ", Element::double_precision, 8,
     &client_detail::double_scientific,
     [](const void* v, int i) { std::printf("%e ", element_at<double>(v, i)); }},
    {"recv_bytes", "Server: received %d bytes - ", Element::byte, 1, &client_detail::byte_text,
     [](const void* v, int i) { std::printf("%d ", element_at<unsigned char>(v, i)); }},
    {"send_ints", "Server: sending %d ints - ", Element::integer, 4, &client_detail::int_text,
     [](const void* v, int i) { std::printf("%d ", element_at<int>(v, i)); }},
    {"send_floats", "Server: sending %d floats - ", Element::single, 4,
     &client_detail::float_three_decimals,
     [](const void* v, int i) {
         std::printf("%0.3f ", static_cast<double>(element_at<float>(v, i)));
     }},
    {"send_doubles", "Server: sending %d doubles - ", Element::double_precision, 8,
     &client_detail::double_three_decimals,
     [](const void* v, int i) { std::printf("%0.3f ", element_at<double>(v, i)); }},
    {"send_bytes", "Server: sending %d bytes - ", Element::byte, 1, &client_detail::byte_text,
     [](const void* v, int i) { std::printf("%d ", element_at<unsigned char>(v, i)); }},
};

// Uniform values: ints and numbers uniform in -1,000,000 to 1,000,000, bytes
// in 0 to 255. Random bit patterns: every bit of every element at random,
// so numbers of every magnitude, subnormals, infinities and NaN.
enum class ValueSet { uniform, random_bits };
inline const char* name_of(ValueSet set) {
    return set == ValueSet::uniform ? "uniform" : "random_bits";
}

// The memory of `count` elements of the case's kind.
inline std::vector<unsigned char> make_values(const LineCase& line, ValueSet set, int count) {
    std::vector<unsigned char> memory(static_cast<std::size_t>(count) * line.element_size);
    std::uint64_t state = 0x243F6A8885A308D3ull;
    const auto next_bits = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state ^ state >> 29;
    };
    for (int i = 0; i < count; ++i) {
        unsigned char* at = memory.data() + static_cast<std::size_t>(i) * line.element_size;
        const std::uint64_t bits = next_bits();
        if (set == ValueSet::random_bits || line.element == Element::byte) {
            std::memcpy(at, &bits, static_cast<std::size_t>(line.element_size));
            continue;
        }
        const double uniform = static_cast<double>(bits >> 11) * 0x1p-53 * 2e6 - 1e6;
        if (line.element == Element::integer) {
            const int value = static_cast<int>(uniform);
            std::memcpy(at, &value, sizeof value);
        } else if (line.element == Element::single) {
            const float value = static_cast<float>(uniform);
            std::memcpy(at, &value, sizeof value);
        } else {
            std::memcpy(at, &uniform, sizeof uniform);
        }
    }
    return memory;
}

// The line as the client makes it now, in an area of a transfer's size, to
// standard output like the former line.
inline void formatter_line(const LineCase& line, const void* values, int count) {
    static char area[transfer_bytes];
    client_detail::write_transfer_line(stdout, area, line.header, count, values, count, *line.text);
}

// The line as it was: printf for the header, each element and the newline.
inline void printf_line(const LineCase& line, const void* values, int count) {
    std::printf(line.header, count);
    for (int i = 0; i < count; ++i) line.print_element(values, i);
    std::printf("\n");
}

}  // namespace bench_lines
