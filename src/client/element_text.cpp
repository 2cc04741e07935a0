// The element texts of the transfer log lines.
//
// A decimal text of a double is the correctly rounded value of its exact
// binary value, ties to even, as the C library prints it. The fast paths
// scale the value by a power of ten in double arithmetic, whose error is
// bounded and tiny, and round the result; when the exact value could lie on
// the other side of the rounding point than the approximation (ties among
// them), snprintf, which computes exactly, decides. Whole numbers beyond 64
// bits are converted exactly from their binary digits.
//
// Published techniques this builds on (their ideas, none of their code):
// - a fast path that knows when its rounding may be wrong and hands those
//   values to an exact conversion: the shape of Florian Loitsch's Grisu3
//   ("Printing Floating-Point Numbers Quickly and Accurately with
//   Integers", PLDI 2010), here with double arithmetic and snprintf;
// - the decimal exponent estimated as floor(e × log10(2)) = e × 78913 >> 18,
//   as Ulf Adams' Ryu does it ("Ryu: Fast Float-to-String Conversion",
//   PLDI 2018);
// - the count of decimal digits from the highest set bit and one addition
//   whose carry says whether the value reached the next power of ten:
//   Kendall Willets' method, published by Daniel Lemire ("Computing the
//   number of digits of an integer even faster", 2021);
// - two digits per look-up in a table of the pairs "00" to "99", as Andrei
//   Alexandrescu showed it ("Three Optimization Tips for C++", 2012);
// - division by a constant as multiplication by its scaled reciprocal
//   (Torbjorn Granlund and Peter L. Montgomery, "Division by Invariant
//   Integers using Multiplication", PLDI 1994), which the compiler makes of
//   the divisions by constants, and divide_by_billion does in double
//   arithmetic with an integer correction where the target has no 64-bit
//   division.
#include "client/element_text.h"

#include "client/byte_blocks.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace client_detail {

namespace {

// "00" to "99" as numbers, the first digit in the high byte: two digits
// per look-up.
struct DigitPairWords {
    std::uint16_t word[100];
    constexpr DigitPairWords() : word{} {
        for (int i = 0; i < 100; ++i)
            word[i] = static_cast<std::uint16_t>(('0' + i / 10) << 8 | ('0' + i % 10));
    }
};
constexpr DigitPairWords digit_pair_words;

// The texts of the 256 byte values with their blanks, each in a 4-byte slot
// so that one fixed-size copy writes any of them.
struct ByteTexts {
    char text[256][4];
    unsigned char length[256];
    constexpr ByteTexts() : text{}, length{} {
        for (int value = 0; value < 256; ++value) {
            int at = 0;
            if (value >= 100) text[value][at++] = static_cast<char>('0' + value / 100);
            if (value >= 10) text[value][at++] = static_cast<char>('0' + value / 10 % 10);
            text[value][at++] = static_cast<char>('0' + value % 10);
            text[value][at++] = ' ';
            length[value] = static_cast<unsigned char>(at);
        }
    }
};
constexpr ByteTexts byte_texts;

// Every power of ten up to 1e22 is a double exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int largest_exact_power = 22;
constexpr std::uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};

char* append_pair(char* out, std::uint32_t below_hundred) {
    const std::uint16_t pair = digit_pair_words.word[below_hundred];
    out[0] = static_cast<char>(pair >> 8);
    out[1] = static_cast<char>(pair);
    return out + 2;
}

// Exactly `digits` digits of `value` (below 10^digits), leading zeros kept.
char* append_padded(char* out, std::uint32_t value, int digits) {
    char* at = out + digits;
    int left = digits;
    for (; left >= 2; left -= 2) {
        at -= 2;
        append_pair(at, value % 100);
        value /= 100;
    }
    if (left == 1) *--at = static_cast<char>('0' + value);
    return out + digits;
}

// The eight digits of `value` (below 10^8), leading zeros kept, the first
// in the highest byte. The two halves and their pairs do not wait on one
// another, as the digits of a division loop do.
std::uint64_t eight_digits(std::uint32_t value) {
    const std::uint32_t high = value / 10000, low = value % 10000;
    return std::uint64_t{digit_pair_words.word[high / 100]} << 48 |
           std::uint64_t{digit_pair_words.word[high % 100]} << 32 |
           std::uint64_t{digit_pair_words.word[low / 100]} << 16 | digit_pair_words.word[low % 100];
}

// The eight bytes of `word` at `out`, highest first, in one store.
void store_highest_first(char* out, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
}

// How many decimal digits a value has, from its highest set bit: a value
// of bit width i has the digits of 2^i, or one more once it reaches the
// next power of ten, 10^d. The entry for i is d << 32 plus 2^32 - 10^d, so
// that adding it carries into the upper half exactly then.
struct DigitCounts {
    std::uint64_t entry[32];
    constexpr DigitCounts() : entry{} {
        for (int width = 0; width < 32; ++width) {
            std::uint64_t power = 10;
            int digits = 1;
            for (; power <= (std::uint64_t{1} << width); power *= 10) ++digits;
            entry[width] =
                (std::uint64_t(digits) << 32) +
                (power < (std::uint64_t{1} << 32) ? (std::uint64_t{1} << 32) - power : 0);
        }
    }
};
constexpr DigitCounts digit_counts;

int digit_count(std::uint32_t value) {
    const int width = 31 - __builtin_clz(value | 1);
    return static_cast<int>((value + digit_counts.entry[width]) >> 32);
}

// Writes all eight bytes from `out` on (ten for values of nine or ten
// digits); those past the returned end are overwritten by whatever comes
// next. The text is made in a register and stored whole: digits stored one
// by one into a scratch area and copied from there would wait for each.
char* append_unsigned(char* out, std::uint32_t value) {
    constexpr std::uint32_t hundred_million = 100000000;
    int digits = 8;
    if (value >= hundred_million) {
        const std::uint32_t leading = value / hundred_million;  // 1 to 42
        if (leading >= 10) {
            out = append_pair(out, leading);
        } else {
            *out++ = static_cast<char>('0' + leading);
        }
        value %= hundred_million;
    } else {
        digits = digit_count(value);
    }
    // The leading zeros are shifted out.
    store_highest_first(out, eight_digits(value) << (8 * (8 - digits)));
    return out + digits;
}

char* append_unsigned(char* out, std::uint64_t value) {
    // 32-bit arithmetic where it suffices: a 32-bit target has no 64-bit
    // division instruction.
    if (value >> 32 == 0) return append_unsigned(out, static_cast<std::uint32_t>(value));
    constexpr std::uint64_t billion = 1000000000;
    out = append_unsigned(out, value / billion);
    return append_padded(out, static_cast<std::uint32_t>(value % billion), 9);
}

// numerator / 10^9, for a numerator below 10^9 × 2^32; the remainder goes
// to `rest`. A 64-bit target divides by the constant with a multiplication;
// a 32-bit one has no 64-bit division at all, and its run-time routine costs
// more than an estimate in double arithmetic (within one of the quotient)
// and a correction in integers.
std::uint32_t divide_by_billion(std::uint64_t numerator, std::uint32_t& rest) {
    constexpr std::uint32_t billion = 1000000000;
    if constexpr (sizeof(void*) >= 8) {
        rest = static_cast<std::uint32_t>(numerator % billion);
        return static_cast<std::uint32_t>(numerator / billion);
    } else {
        auto quotient = static_cast<std::uint32_t>(static_cast<double>(numerator) * 1e-9);
        auto remainder = static_cast<std::int64_t>(numerator - std::uint64_t{quotient} * billion);
        if (remainder < 0) {
            --quotient;
            remainder += billion;
        } else if (remainder >= billion) {
            ++quotient;
            remainder -= billion;
        }
        rest = static_cast<std::uint32_t>(remainder);
        return quotient;
    }
}

// The digits of mantissa × 2^shift: a whole number of up to 1024 bits, held
// in 32-bit words and divided down by 10^9 into groups of nine digits.
char* append_whole_number(char* out, std::uint64_t mantissa, int shift) {
    std::uint32_t words[34] = {};  // least significant first; 53 + 971 bits at most
    const int word = shift / 32;
    const int bit = shift % 32;
    words[word] = static_cast<std::uint32_t>(mantissa << bit);
    words[word + 1] = static_cast<std::uint32_t>(mantissa >> (32 - bit));
    words[word + 2] = bit == 0 ? 0 : static_cast<std::uint32_t>(mantissa >> (64 - bit));
    int used = word + 3;

    std::uint32_t groups[36];  // least significant first; 309 digits at most
    int group_count = 0;
    for (;;) {
        while (used > 0 && words[used - 1] == 0) --used;
        if (used == 0) break;
        std::uint32_t rest = 0;
        for (int i = used - 1; i >= 0; --i) {
            words[i] = divide_by_billion(static_cast<std::uint64_t>(rest) << 32 | words[i], rest);
        }
        groups[group_count++] = rest;
    }
    out = append_unsigned(out, groups[group_count - 1]);
    for (int i = group_count - 2; i >= 0; --i) out = append_padded(out, groups[i], 9);
    return out;
}

struct DoubleParts {
    bool negative;
    int exponent_field;      // 0 for zero and subnormals, 0x7FF for infinities and NaN
    std::uint64_t fraction;  // the 52 stored bits
};

DoubleParts parts_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {bits >> 63 != 0, static_cast<int>(bits >> 52 & 0x7FF), bits & ((1ull << 52) - 1)};
}

// printf's texts of infinities and NaN: "inf", "nan", with a minus sign when
// the sign bit is set, NaN included.
char* append_not_finite(char* out, const DoubleParts& parts) {
    if (parts.negative) *out++ = '-';
    std::memcpy(out, parts.fraction != 0 ? "nan " : "inf ", 4);
    return out + 4;
}

// magnitude × 10^power, the magnitude being positive and finite. Each step
// multiplies or divides by an exact power of ten and rounds once, so the
// result is within 15 roundings (a relative 2^-49) of the exact product.
// The intermediate results move towards the final one, so none overflows or
// falls below the normal range.
double scaled_by_power_of_ten(double magnitude, int power) {
    for (; power > largest_exact_power; power -= largest_exact_power) {
        magnitude *= exact_powers_of_ten[largest_exact_power];
    }
    for (; power < -largest_exact_power; power += largest_exact_power) {
        magnitude /= exact_powers_of_ten[largest_exact_power];
    }
    return power >= 0 ? magnitude * exact_powers_of_ten[power]
                      : magnitude / exact_powers_of_ten[-power];
}

// Rounds `scaled` (at least 0), which is within a relative 2^-48 of an exact
// value, to the integer nearest that exact value. Fails when the exact value
// could be on the other side of the halfway point than `scaled`, or on it:
// only exact arithmetic can round such a value. (A fused multiply-add the
// compiler may make of the caller's product only brings `above_whole`
// closer to the exact value.)
bool round_to_integer(double scaled, std::uint32_t& rounded) {
    if (!(scaled < 0x1p31)) return false;
    const auto whole = static_cast<std::uint32_t>(scaled);
    const double above_whole = scaled - whole;  // exact
    const double doubt = (scaled + 1.0) * 0x1p-44;
    // Which way a value rounds is as good as random; that it can be rounded
    // at all is nearly certain. So only the second is a branch.
    rounded = whole + (above_whole > 0.5 ? 1u : 0u);
    return std::fabs(above_whole - 0.5) > doubt;
}

// The decimals of fraction / 2^below_point_bits (1 to 63 bits, and the
// fraction times 10^decimals within 64 bits), rounded exactly: ties to
// even, as printf rounds an exact value.
std::uint32_t rounded_decimals(std::uint64_t fraction, int below_point_bits, int decimals) {
    const std::uint64_t below_point_mask = (1ull << below_point_bits) - 1;
    const std::uint64_t scaled = fraction * powers_of_ten[decimals];
    const std::uint64_t rest = scaled & below_point_mask;
    const std::uint64_t half = 1ull << (below_point_bits - 1);
    auto rounded = static_cast<std::uint32_t>(scaled >> below_point_bits);
    if (rest > half || (rest == half && rounded % 2 == 1)) ++rounded;
    return rounded;
}

// "whole.decimals ", decimals that rounded up to a whole one carried.
char* append_whole_and_decimals(char* out, std::uint64_t whole, std::uint32_t decimal_digits,
                                int decimals) {
    if (decimal_digits == powers_of_ten[decimals]) {
        decimal_digits = 0;
        ++whole;
    }
    out = append_unsigned(out, whole);
    *out++ = '.';
    out = append_padded(out, decimal_digits, decimals);
    *out++ = ' ';
    return out;
}

// The decimals of a normal value with at most 34 significant bits below the
// point, rounded in integers: those bits times 10^decimals fit 64 bits. Values with
// few bits below the point, floats among them, lie exactly halfway often
// (a float above 65,536 has a 5 in its 7th decimal in half the cases), and
// this rounds their ties to even without snprintf.
bool round_decimals_exactly(const DoubleParts& parts, int decimals, std::uint32_t& rounded) {
    int below_point_bits = 1075 - parts.exponent_field;
    std::uint64_t significand = parts.fraction | 1ull << 52;
    // Trailing zeros do not count: a widened float has 29 of them at least.
    while (below_point_bits > 34 && significand % 2 == 0) {
        significand >>= 1;
        --below_point_bits;
    }
    if (parts.exponent_field == 0 || below_point_bits < 1 || below_point_bits > 34) return false;
    rounded = rounded_decimals(significand & ((1ull << below_point_bits) - 1), below_point_bits,
                               decimals);
    return true;
}

// The exact text, for the values the fast arithmetic cannot round. It is
// made aside, so that snprintf's closing NUL needs no room at `out`.
template <typename... Arguments>
char* append_from_snprintf(char* out, const char* format, Arguments... arguments) {
    char text[widest_fixed_text + 1];
    const int length = std::snprintf(text, sizeof text, format, arguments...);
    // The room suffices for any number, and a conversion of a number cannot
    // fail; should it all the same, the element is left out.
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return out;
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return out + length;
}

template <typename Element, int widest, char* (*append)(char*, Element)>
int append_run(const void* values, int first, int count, char*& out, const char* end) {
    const auto* bytes = static_cast<const unsigned char*>(values);
    char* at = out;
    int next = first;
    while (next < count) {
        // Each of these fits whatever its value.
        const long fitting = (end - at) / widest;
        if (fitting == 0) break;
        const int last = fitting < count - next ? next + static_cast<int>(fitting) : count;
        const auto element = [bytes](int index) {
            Element value;
            std::memcpy(&value, bytes + static_cast<std::size_t>(index) * sizeof value,
                        sizeof value);
            return value;
        };
        // Four at a time: for a byte the loop's own steps would cost about
        // as much as its text.
        for (; next + 4 <= last; next += 4) {
            at = append(at, element(next));
            at = append(at, element(next + 1));
            at = append(at, element(next + 2));
            at = append(at, element(next + 3));
        }
        for (; next < last; ++next) at = append(at, element(next));
    }
    out = at;
    return next;
}

// Bytes go in blocks where the machine has the instructions for them, and
// the rest one by one. A block takes no more room than its bytes one by one.
int append_byte_run(const void* values, int first, int count, char*& out, const char* end) {
    if (first >= count) return first;
    const long fitting = (end - out) / widest_byte_text;
    const int in_blocks = fitting < count - first ? static_cast<int>(fitting) : count - first;
    const int next = first + append_byte_blocks(static_cast<const unsigned char*>(values) + first,
                                                in_blocks, out);
    return append_run<unsigned char, widest_byte_text, append_byte>(values, next, count, out, end);
}

// A float is its 24-bit significand times a power of two, so from 2^-40
// to 2^64 its decimals come exactly from integers: no rounding to doubt,
// and none of the ties that a float's few bits below the point make common
// (above 65,536 one value in two lies halfway at the third decimal). The
// rest, zero, subnormals, infinities and NaN, go through the double's text.
char* append_float_fixed(char* out, float value, int decimals) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent_field = static_cast<int>(bits >> 23 & 0xFF);
    const int below_point_bits = 150 - exponent_field;
    if (exponent_field == 0 || exponent_field == 0xFF || below_point_bits < -40) {
        return append_fixed(out, static_cast<double>(value), decimals);
    }
    const std::uint64_t significand = (bits & 0x7FFFFF) | 1u << 23;
    *out = '-';
    out += bits >> 31;
    std::uint64_t whole = 0;
    std::uint32_t decimal_digits = 0;
    if (below_point_bits <= 0) {
        whole = significand << -below_point_bits;
    } else if (below_point_bits < 64) {
        // Below 2^-40 (64 bits or more below the point) every decimal
        // rounds to zero. The significand's bits below the point times
        // 10^6 fit 44 bits.
        whole = significand >> below_point_bits;
        decimal_digits = rounded_decimals(significand & ((1ull << below_point_bits) - 1),
                                          below_point_bits, decimals);
    }
    return append_whole_and_decimals(out, whole, decimal_digits, decimals);
}

char* append_float_six_decimals(char* out, float value) {
    return append_float_fixed(out, value, 6);
}
char* append_float_three_decimals(char* out, float value) {
    return append_float_fixed(out, value, 3);
}
char* append_double_three_decimals(char* out, double value) { return append_fixed(out, value, 3); }

}  // namespace

char* append_int(char* out, int value) {
    // Without a branch on the sign, which uniform values would make
    // unpredictable: the minus is written always and kept when it belongs.
    const bool negative = value < 0;
    const auto bits = static_cast<std::uint32_t>(value);
    *out = '-';
    out += negative;
    out = append_unsigned(out, negative ? 0u - bits : bits);  // INT_MIN included
    *out++ = ' ';
    return out;
}

// Writes all four bytes of the slot; those past the returned end are
// overwritten by whatever comes next. The length is taken first, so that
// the index stays in its register for both look-ups instead of being copied.
char* append_byte(char* out, unsigned char value) {
    const unsigned length = byte_texts.length[value];
    std::memcpy(out, byte_texts.text[value], 4);
    return out + length;
}

char* append_scientific(char* out, double value) {
    const DoubleParts parts = parts_of(value);
    if (parts.exponent_field == 0x7FF) return append_not_finite(out, parts);
    char* const start = out;
    if (parts.negative) *out++ = '-';
    if (parts.exponent_field == 0 && parts.fraction == 0) {
        std::memcpy(out, "0.000000e+00 ", 13);
        return out + 13;
    }

    // The decimal exponent from the binary one (a subnormal's from its
    // highest set bit): floor(log10(2) × e) with log10(2) as 78913 / 2^18,
    // which is the decimal exponent or one below it.
    int binary_exponent = parts.exponent_field - 1023;
    if (parts.exponent_field == 0) {
        binary_exponent = -1022;
        for (std::uint64_t bits = parts.fraction; bits < 1ull << 52; bits <<= 1) --binary_exponent;
    }
    int exponent = binary_exponent * 78913 >> 18;

    const double magnitude = std::fabs(value);
    std::uint32_t digits = 0;
    for (int attempt = 0;; ++attempt) {
        // Seven significant digits: 1,000,000 to 9,999,999 once the exponent
        // is right. A scaled value that rounds outside them moves it.
        if (attempt == 3) return append_from_snprintf(start, "%e ", value);
        if (!round_to_integer(scaled_by_power_of_ten(magnitude, 6 - exponent), digits)) {
            return append_from_snprintf(start, "%e ", value);
        }
        if (digits < 1000000) {
            --exponent;
        } else if (digits > 10000000) {
            ++exponent;
        } else {
            break;
        }
    }
    // A value that rounds up to the next power of ten: 9.9999996e5 is
    // 1.000000e+06.
    if (digits == 10000000) {
        digits = 1000000;
        ++exponent;
    }

    *out++ = static_cast<char>('0' + digits / 1000000);
    *out++ = '.';
    out = append_padded(out, digits % 1000000, 6);
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const auto exponent_magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    // At least two digits, as printf writes them.
    out = append_padded(out, exponent_magnitude, exponent_magnitude >= 100 ? 3 : 2);
    *out++ = ' ';
    return out;
}

char* append_fixed(char* out, double value, int decimals) {
    const DoubleParts parts = parts_of(value);
    if (parts.exponent_field == 0x7FF) return append_not_finite(out, parts);
    char* const start = out;
    // The sign stays when the value rounds to zero: -0.0001 is "-0.000".
    if (parts.negative) *out++ = '-';
    const double magnitude = std::fabs(value);

    if (magnitude >= 0x1p64) {
        // A whole number, so every decimal is zero.
        out = append_whole_number(out, parts.fraction | 1ull << 52, parts.exponent_field - 1075);
        *out++ = '.';
        std::memset(out, '0', static_cast<std::size_t>(decimals));
        out += decimals;
        *out++ = ' ';
        return out;
    }

    // A 32-bit conversion where it suffices, as for the digits.
    std::uint64_t whole = magnitude < 0x1p32 ? static_cast<std::uint32_t>(magnitude)
                                             : static_cast<std::uint64_t>(magnitude);
    // Both exact: the whole part is a double, and so is what lies below it.
    const double below_point = magnitude - static_cast<double>(whole);
    std::uint32_t decimal_digits;
    if (!round_to_integer(below_point * exact_powers_of_ten[decimals], decimal_digits) &&
        !round_decimals_exactly(parts, decimals, decimal_digits)) {
        return append_from_snprintf(start, "%.*f ", decimals, value);
    }
    return append_whole_and_decimals(out, whole, decimal_digits, decimals);
}

const ElementText int_text{widest_int_text, append_run<int, widest_int_text, append_int>};
const ElementText byte_text{widest_byte_text, append_byte_run};
const ElementText float_six_decimals{
    widest_fixed_text, append_run<float, widest_fixed_text, append_float_six_decimals>};
const ElementText float_three_decimals{
    widest_fixed_text, append_run<float, widest_fixed_text, append_float_three_decimals>};
const ElementText double_scientific{widest_scientific_text,
                                    append_run<double, widest_scientific_text, append_scientific>};
const ElementText double_three_decimals{
    widest_fixed_text, append_run<double, widest_fixed_text, append_double_three_decimals>};

}  // namespace client_detail
