// The bytes that escaped text writes as they are, found eight at a time:
// the printable ASCII bytes but the backslash and, where the text is quoted,
// the double quote. Names from string tables are nearly all such bytes, so
// escaping is mostly a search for the end of the run of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace toolbox::plain_bytes {

template <bool quoted>
inline constexpr std::array<bool, 256> table = [] {
    std::array<bool, 256> plain{};
    for (unsigned byte = 0x20; byte < 0x7f; ++byte)
        plain[byte] = byte != '\\' && !(quoted && byte == '"');
    return plain;
}();

template <bool quoted>
constexpr bool is_plain(char c) {
    return table<quoted>[static_cast<unsigned char>(c)];
}

inline constexpr std::uint64_t ones = 0x0101010101010101;
inline constexpr std::uint64_t high_bits = 0x8080808080808080;

// The high bit of a byte is set where the byte is zero, or in a byte after
// one that is (a borrow): nonzero exactly when a byte is zero.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - ones) & ~word & high_bits; }

// Whether all eight bytes are plain: none below 0x20, none above 0x7e (the
// second term, with the bytes from 0x80 as they are), and none a backslash
// or, quoted, a quote. Each term may mark a byte after a marked one too,
// never one alone, so the whole word is judged exactly.
template <bool quoted>
constexpr bool all_plain(std::uint64_t word) {
    std::uint64_t marked = ((word - ones * 0x20) & ~word) | ((word + ones) | word);
    marked &= high_bits;
    marked |= zero_bytes(word ^ (ones * '\\'));
    if constexpr (quoted) marked |= zero_bytes(word ^ (ones * '"'));
    return marked == 0;
}

// Whether the text of 1 to 7 bytes at `data` is all plain, read in at most
// two loads: a word made of its first and last four bytes, or of its
// first, middle and last byte, repeats some bytes but leaves none out.
template <bool quoted>
[[gnu::always_inline]] inline bool short_all_plain(const char* data, std::size_t size) {
    std::uint64_t word;
    if (size >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, data, sizeof first);
        std::memcpy(&last, data + size - sizeof last, sizeof last);
        word = std::uint64_t{first} << 32 | last;
    } else {
        const auto byte = [&](std::size_t at) { return std::uint64_t{std::uint8_t(data[at])}; };
        word = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16 | (ones * 'a' << 24);
    }
    return all_plain<quoted>(word);
}

// The number of plain bytes at the start of `text`. Words are read whole
// (one load each, where copying a part of one would be a call): a text of
// at least eight bytes ends with the word of its last eight, which may
// overlap bytes already found plain; a shorter one is read as one word of
// its parts (short_all_plain). Both are inlined into each escaper, whatever
// the compiler would choose: they run once or twice a name, and a call
// costs as much as the search in a short one.
template <bool quoted>
[[gnu::always_inline]] inline std::size_t plain_prefix(std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    std::uint64_t word;
    if (size < sizeof word) {
        if (size == 0 || short_all_plain<quoted>(data, size)) return size;
    } else {
        for (; size - at > sizeof word; at += sizeof word) {
            std::memcpy(&word, data + at, sizeof word);
            if (!all_plain<quoted>(word)) break;
        }
        if (size - at <= sizeof word) {
            std::memcpy(&word, data + size - sizeof word, sizeof word);
            if (all_plain<quoted>(word)) return size;
        }
    }
    // The bytes read last hold the first byte that is not plain, at `at` or
    // after: the bytes before `at` are plain.
    while (is_plain<quoted>(data[at])) ++at;
    return at;
}

}  // namespace toolbox::plain_bytes
