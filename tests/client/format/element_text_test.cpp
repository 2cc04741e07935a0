// The element texts of the log lines against the C library's own printing.
//
// Known texts first: the values whose text printf's rules fix by name (NaN
// of either sign, infinities, negative zero, rounding ties, the extremes).
// Then the differential: each format against snprintf over many values of
// several families, every byte compared. The families are sharded into
// tests of their own, so ctest runs them in parallel.
#include "client/element_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace client_detail;

namespace {

// The sanitizer and emulated builds run a fraction of the values.
constexpr int value_divisor = DIFFERENTIAL_VALUE_DIVISOR;

template <typename T>
T from_bits(std::uint64_t bits) {
    T value;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&value, &bits, 8);
    } else {
        const auto narrow = static_cast<std::uint32_t>(bits);
        std::memcpy(&value, &narrow, 4);
    }
    return value;
}

// The formats of the log lines: a C type and its printf conversion.
enum class Kind { integer, byte, single, double_precision };

struct Format {
    const char* name;
    Kind kind;
    const char* conversion;   // what printf is given for one element
    const ElementText* text;  // what the log lines use
    bool significant;         // rounding at the 7th significant digit, not at a decimal
    int decimals;             // the last printed decimal, for fixed formats
    bool long_texts;          // random bit patterns print hundreds of digits
};

const Format formats[] = {
    {"Int", Kind::integer, "%d ", &int_text, false, 0, false},
    {"Byte", Kind::byte, "%d ", &byte_text, false, 0, false},
    {"FloatSixDecimals", Kind::single, "%f ", &float_six_decimals, false, 6, false},
    {"FloatThreeDecimals", Kind::single, "%0.3f ", &float_three_decimals, false, 3, false},
    {"DoubleScientific", Kind::double_precision, "%e ", &double_scientific, true, 6, false},
    {"DoubleThreeDecimals", Kind::double_precision, "%0.3f ", &double_three_decimals, false, 3,
     true},
};

// One value of any kind, kept as the C type the format prints.
struct Value {
    Kind kind;
    std::uint64_t bits;  // the memory of the int, byte, float or double
};

std::string printf_text(const Format& format, const Value& value) {
    char text[512];
    int length = 0;
    switch (format.kind) {
        case Kind::integer:
            length =
                std::snprintf(text, sizeof text, format.conversion, from_bits<int>(value.bits));
            break;
        case Kind::byte:
            length = std::snprintf(text, sizeof text, format.conversion,
                                   static_cast<unsigned char>(value.bits));
            break;
        case Kind::single:
            length = std::snprintf(text, sizeof text, format.conversion,
                                   static_cast<double>(from_bits<float>(value.bits)));
            break;
        case Kind::double_precision:
            length =
                std::snprintf(text, sizeof text, format.conversion, from_bits<double>(value.bits));
            break;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

std::string describe(const Value& value) {
    char text[64];
    std::snprintf(text, sizeof text, "bits 0x%llx", static_cast<unsigned long long>(value.bits));
    return text;
}

// Checks a batch of values through the run the log lines use, element
// texts back to back, against snprintf's texts back to back; a difference is
// then traced to its value. Returns the number of values that differed.
int compare_batch(const Format& format, const std::vector<Value>& values) {
    const int count = static_cast<int>(values.size());
    std::vector<unsigned char> memory(values.size() * 8);
    const std::size_t size = format.kind == Kind::byte               ? 1
                             : format.kind == Kind::double_precision ? 8
                                                                     : 4;
    for (int i = 0; i < count; ++i) std::memcpy(&memory[i * size], &values[i].bits, size);

    std::vector<char> area(values.size() * static_cast<std::size_t>(format.text->widest));
    char* out = area.data();
    const int written =
        format.text->append_run(memory.data(), 0, count, out, area.data() + area.size());
    EXPECT_EQ(written, count) << "the run stopped with room left";

    std::string expected;
    for (const Value& value : values) expected += printf_text(format, value);
    if (std::string(area.data(), out) == expected) return 0;

    int differing = 0;
    for (int i = 0; i < count; ++i) {
        char one[widest_fixed_text];
        char* end = one;
        format.text->append_run(memory.data(), i, i + 1, end, one + sizeof one);
        const std::string want = printf_text(format, values[i]);
        if (std::string(one, end) != want && ++differing <= 10) {
            ADD_FAILURE() << format.name << " " << describe(values[i]) << ": printf writes \""
                          << want << "\", the log \"" << std::string(one, end) << "\"";
        }
    }
    if (differing == 0) {
        // Each value alone is right, so the run goes wrong only among its
        // neighbours: shown where it first differs.
        const std::string made(area.data(), out);
        std::size_t at = 0;
        while (at < made.size() && at < expected.size() && made[at] == expected[at]) ++at;
        const std::size_t from = at < 40 ? 0 : at - 40;
        ADD_FAILURE() << format.name << ": the run's text differs from byte " << at
                      << " on, where each value alone is right: printf writes \""
                      << expected.substr(from, 80) << "\", the log \"" << made.substr(from, 80)
                      << "\"";
        return 1;
    }
    return differing;
}

// A small, fast generator: the values differ per family and shard and are
// the same in every run.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t bits() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t bound) { return bits() % bound; }
    double unit() { return static_cast<double>(bits() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_;
};

// Values of one family for one format, handed over in batches.
using Sink = std::function<void(Value)>;

// What one shard of a family makes: its format, its index among the shards
// (which seeds its values) and how many values it makes.
struct Shard {
    const Format& format;
    int index;
    int values;
};

template <typename T>
Value value_of(Kind kind, T number) {
    Value value{kind, 0};
    std::memcpy(&value.bits, &number, sizeof number);
    return value;
}

// A floating value and its two neighbours on either side.
template <typename T>
void with_neighbours(Kind kind, T number, const Sink& sink) {
    T below = number;
    T above = number;
    sink(value_of(kind, number));
    for (int step = 0; step < 2; ++step) {
        below = std::nextafter(below, -std::numeric_limits<T>::infinity());
        above = std::nextafter(above, std::numeric_limits<T>::infinity());
        sink(value_of(kind, below));
        sink(value_of(kind, above));
    }
}

template <typename T>
T parsed(const char* text) {
    if constexpr (sizeof(T) == 8) {
        return std::strtod(text, nullptr);
    } else {
        return std::strtof(text, nullptr);
    }
}

void random_bits(const Shard& shard, const Sink& sink) {
    Random random(static_cast<std::uint64_t>(shard.index) + 100);
    for (int i = 0; i < shard.values; ++i) sink(Value{shard.format.kind, random.bits()});
}

// Uniform within each decade from 1e-10 to 1e18 (1e12 for floats), either
// sign.
template <typename T>
void uniform_magnitudes(const Shard& shard, const Sink& sink) {
    const Format& format = shard.format;
    Random random(static_cast<std::uint64_t>(shard.index) + 200);
    const int decades = sizeof(T) == 8 ? 29 : 23;
    for (int i = 0; i < shard.values; ++i) {
        const int decade = static_cast<int>(random.below(decades)) - 10;
        double number = (1.0 + 9.0 * random.unit()) * std::pow(10.0, decade);
        if (random.bits() & 1) number = -number;
        sink(value_of(format.kind, static_cast<T>(number)));
    }
}

// Values at the halfway point of the last printed digit and next to it: the
// nearest values to decimal halfway points (written out and parsed), and
// exact ties, which round to the even digit.
template <typename T>
void halfway_points(const Shard& shard, const Sink& sink) {
    const Format& format = shard.format;
    Random random(static_cast<std::uint64_t>(shard.index) + 300);
    const bool single = sizeof(T) == 4;
    const int max_exponent = single ? 37 : 307;
    char text[128];
    for (int produced = 0; produced < shard.values; produced += 10) {
        if (format.significant) {
            // 8 significant digits ending in 5, at any exponent.
            std::snprintf(text, sizeof text, "%d.%06d5e%d", 1 + static_cast<int>(random.below(9)),
                          static_cast<int>(random.below(1000000)),
                          static_cast<int>(random.below(2 * max_exponent + 1)) - max_exponent);
            // An exact tie: a / 2^k with a odd and a × 5^k of 8 digits is a
            // decimal of 8 significant digits ending in 5.
            const int k = static_cast<int>(random.below(12));
            const double five_to_k = std::pow(5.0, k);
            const auto low = static_cast<std::uint64_t>(std::ceil(1e7 / five_to_k));
            const auto high = static_cast<std::uint64_t>(1e8 / five_to_k);
            const std::uint64_t a = (low + random.below(high - low + 1)) | 1;
            const double tie = std::ldexp(static_cast<double>(a), -k) *
                               std::pow(10.0, static_cast<double>(random.below(6)));
            with_neighbours(format.kind, static_cast<T>(tie), sink);
        } else {
            // A whole part of up to 15 digits (7 for floats), the printed
            // decimals, then a 5.
            const int whole_digits = static_cast<int>(random.below(single ? 8 : 16));
            std::uint64_t whole = 0;
            for (int d = 0; d < whole_digits; ++d) whole = whole * 10 + random.below(10);
            std::snprintf(text, sizeof text, "%s%llu.%0*llu5", random.bits() & 1 ? "-" : "",
                          static_cast<unsigned long long>(whole), format.decimals,
                          static_cast<unsigned long long>(random.below(
                              static_cast<std::uint64_t>(std::pow(10, format.decimals)))));
            // An exact tie: an odd multiple of 2^-(decimals + 1) has a 5 just
            // past the last printed decimal and nothing after it.
            const std::uint64_t odd = random.below(1ull << (single ? 23 : 40)) | 1;
            with_neighbours(
                format.kind,
                static_cast<T>(std::ldexp(static_cast<double>(odd), -(format.decimals + 1))), sink);
        }
        with_neighbours(format.kind, parsed<T>(text), sink);
    }
}

// Zeros, infinities, NaN of either sign and several payloads, subnormals,
// the extremes of the type, powers of ten and the values that round up to
// them, and the edges of the formatter's own ranges (2^32, 2^53, 2^64).
template <typename T>
void special_values(const Shard& shard, const Sink& sink) {
    using limits = std::numeric_limits<T>;
    const Kind kind = shard.format.kind;
    for (const T number :
         {T(0), limits::infinity(), limits::quiet_NaN(), limits::signaling_NaN(),
          limits::denorm_min(), limits::min(), limits::max(), std::nextafter(limits::min(), T(0)),
          T(0.5), T(1), T(0.0005), T(0.0625), T(0.0078125), T(9.9999995), T(999999.9995),
          static_cast<T>(0x1p32), static_cast<T>(0x1p53), static_cast<T>(0x1p63),
          static_cast<T>(0x1p64)}) {
        with_neighbours(kind, number, sink);
        with_neighbours(kind, -number, sink);
    }
    // NaN payloads of either sign.
    const std::uint64_t payloads[] = {1, 2, 0x12345, 0x7FFFF};
    for (const std::uint64_t payload : payloads) {
        const std::uint64_t bits =
            sizeof(T) == 8 ? 0x7FF0000000000000ull | payload : 0x7F800000ull | payload;
        const std::uint64_t sign = sizeof(T) == 8 ? 1ull << 63 : 1ull << 31;
        sink(Value{kind, bits});
        sink(Value{kind, bits | sign});
    }
    char text[64];
    const int lowest = sizeof(T) == 8 ? -324 : -46;
    const int highest = sizeof(T) == 8 ? 308 : 38;
    for (int exponent = lowest; exponent <= highest; ++exponent) {
        for (const char* digits : {"1", "9.9999995", "9.999999499", "5", "0.9995"}) {
            std::snprintf(text, sizeof text, "%se%d", digits, exponent);
            with_neighbours(kind, parsed<T>(text), sink);
            with_neighbours(kind, -parsed<T>(text), sink);
        }
    }
}

void every_byte(const Shard& shard, const Sink& sink) {
    for (int b = 0; b < 256; ++b) sink(Value{shard.format.kind, static_cast<std::uint64_t>(b)});
}

// Every int around zero, and the extremes with the powers of ten and their
// neighbours.
void int_neighbourhoods(const Shard& shard, const Sink& sink) {
    const auto as_value = [&](long long number) {
        sink(value_of(shard.format.kind, static_cast<int>(number)));
    };
    for (long long n = -shard.values / 2; n < shard.values / 2; ++n) as_value(n);
    for (long long power = 1; power <= 1000000000; power *= 10) {
        for (long long n : {power - 1, power, power + 1}) {
            as_value(n);
            as_value(-n);
        }
    }
    for (long long n : {static_cast<long long>(INT_MIN), INT_MIN + 1LL, INT_MAX - 1LL,
                        static_cast<long long>(INT_MAX)}) {
        as_value(n);
    }
}

using Family = void (*)(const Shard&, const Sink&);

struct DifferentialCase {
    const Format* format;
    const char* family_name;
    Family family;
    int shard;
    int values;
};

void PrintTo(const DifferentialCase& c, std::ostream* os) {
    *os << c.format->name << c.family_name << c.shard;
}

// Over 10 million values per format natively (every byte for bytes), in
// shards of about a second each: the random bit patterns of "%0.3f " are few
// and small, as snprintf takes many microseconds over the 300-digit texts of
// large doubles.
std::vector<DifferentialCase> differential_cases() {
    std::vector<DifferentialCase> cases;
    const auto add = [&](const Format& format, const char* name, Family family, int shards,
                         int values) {
        for (int shard = 0; shard < shards; ++shard) {
            cases.push_back({&format, name, family, shard, values / value_divisor});
        }
    };
    for (const Format& format : formats) {
        switch (format.kind) {
            case Kind::integer:
                add(format, "RandomBits", random_bits, 5, 1500000);
                add(format, "Neighbourhoods", int_neighbourhoods, 1, 3000000);
                break;
            case Kind::byte:
                add(format, "EveryByte", every_byte, 1, 256);
                add(format, "RandomBits", random_bits, 2, 2000000);
                break;
            case Kind::single:
                add(format, "RandomBits", random_bits, 6, 750000);
                add(format, "UniformMagnitudes", uniform_magnitudes<float>, 4, 750000);
                add(format, "Halfway", halfway_points<float>, 4, 750000);
                add(format, "Special", special_values<float>, 1, 0);
                break;
            case Kind::double_precision:
                if (format.long_texts) {
                    add(format, "RandomBits", random_bits, 8, 200000);
                    add(format, "UniformMagnitudes", uniform_magnitudes<double>, 6, 750000);
                    add(format, "Halfway", halfway_points<double>, 8, 500000);
                } else {
                    add(format, "RandomBits", random_bits, 6, 750000);
                    add(format, "UniformMagnitudes", uniform_magnitudes<double>, 4, 750000);
                    add(format, "Halfway", halfway_points<double>, 6, 500000);
                }
                add(format, "Special", special_values<double>, 1, 0);
                break;
        }
    }
    return cases;
}

class DifferentialTest : public testing::TestWithParam<DifferentialCase> {};

TEST_P(DifferentialTest, SameTextAsSnprintf) {
    const DifferentialCase& c = GetParam();
    std::vector<Value> batch;
    long long checked = 0;
    int differing = 0;
    const auto flush = [&] {
        differing += compare_batch(*c.format, batch);
        checked += static_cast<long long>(batch.size());
        batch.clear();
    };
    c.family(Shard{*c.format, c.shard, c.values}, [&](Value value) {
        batch.push_back(value);
        if (batch.size() == 4096) flush();
    });
    flush();
    EXPECT_EQ(differing, 0) << "of " << checked << " values";
    RecordProperty("values", std::to_string(checked));
    std::printf("%lld values compared\n", checked);
}

INSTANTIATE_TEST_SUITE_P(Formats, DifferentialTest, testing::ValuesIn(differential_cases()),
                         [](const auto& info) {
                             return std::string(info.param.format->name) + info.param.family_name +
                                    std::to_string(info.param.shard);
                         });

// Texts that printf's rules fix, written out.
struct KnownText {
    const char* name;
    std::function<char*(char*)> append;
    const char* text;
};

std::vector<KnownText> known_texts() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"IntMin", [](char* o) { return append_int(o, INT_MIN); }, "-2147483648 "},
        {"IntMax", [](char* o) { return append_int(o, INT_MAX); }, "2147483647 "},
        {"IntZero", [](char* o) { return append_int(o, 0); }, "0 "},
        {"Byte255", [](char* o) { return append_byte(o, 255); }, "255 "},
        {"Byte0", [](char* o) { return append_byte(o, 0); }, "0 "},
        {"ScientificNaN", [=](char* o) { return append_scientific(o, nan); }, "nan "},
        {"ScientificNegativeNaN", [=](char* o) { return append_scientific(o, -nan); }, "-nan "},
        {"ScientificInfinity", [=](char* o) { return append_scientific(o, -inf); }, "-inf "},
        {"ScientificNegativeZero", [](char* o) { return append_scientific(o, -0.0); },
         "-0.000000e+00 "},
        {"ScientificOneAndAHalf", [](char* o) { return append_scientific(o, 1.5); },
         "1.500000e+00 "},
        {"ScientificLargest", [](char* o) { return append_scientific(o, DBL_MAX); },
         "1.797693e+308 "},
        {"ScientificSmallestSubnormal",
         [](char* o) { return append_scientific(o, std::numeric_limits<double>::denorm_min()); },
         "4.940656e-324 "},
        {"ScientificRoundsUpToNextPower", [](char* o) { return append_scientific(o, 9.9999996e5); },
         "1.000000e+06 "},
        // 12345675 lies exactly halfway: the even digit 8 wins.
        {"ScientificTieToEven", [](char* o) { return append_scientific(o, 12345675.0); },
         "1.234568e+07 "},
        {"ScientificTieToEvenDown", [](char* o) { return append_scientific(o, 12345665.0); },
         "1.234566e+07 "},
        {"SixDecimalsOneAndAHalf", [](char* o) { return append_fixed(o, 1.5, 6); }, "1.500000 "},
        {"SixDecimalsNegativeNaN", [=](char* o) { return append_fixed(o, -nan, 6); }, "-nan "},
        {"SixDecimalsInfinity", [=](char* o) { return append_fixed(o, inf, 6); }, "inf "},
        {"SixDecimalsLargestFloat",
         [](char* o) { return append_fixed(o, static_cast<double>(FLT_MAX), 6); },
         "340282346638528859811704183484516925440.000000 "},
        {"SixDecimalsTieToEven", [](char* o) { return append_fixed(o, 0.0078125, 6); },
         "0.007812 "},
        {"ThreeDecimalsNegativeTiny", [](char* o) { return append_fixed(o, -0.0001, 3); },
         "-0.000 "},
        {"ThreeDecimalsNegativeZero", [](char* o) { return append_fixed(o, -0.0, 3); }, "-0.000 "},
        {"ThreeDecimalsTieToEven", [](char* o) { return append_fixed(o, 0.0625, 3); }, "0.062 "},
        {"ThreeDecimalsTieToEvenUp", [](char* o) { return append_fixed(o, 0.1875, 3); }, "0.188 "},
        {"ThreeDecimalsCarry", [](char* o) { return append_fixed(o, 999.9996, 3); }, "1000.000 "},
        {"ThreeDecimalsTwoToThe64", [](char* o) { return append_fixed(o, 0x1p64, 3); },
         "18446744073709551616.000 "},
        {"ThreeDecimalsSubnormal",
         [](char* o) { return append_fixed(o, -std::numeric_limits<double>::denorm_min(), 3); },
         "-0.000 "},
    };
}

void PrintTo(const KnownText& c, std::ostream* os) { *os << c.name; }

class KnownTextTest : public testing::TestWithParam<KnownText> {};

TEST_P(KnownTextTest, AsPrintfWritesIt) {
    char area[widest_fixed_text];
    char* end = GetParam().append(area);
    EXPECT_EQ(std::string(area, end), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, KnownTextTest, testing::ValuesIn(known_texts()),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest double in fixed notation: all 309 digits, as printf has them.
TEST(KnownTextTest, LargestDoubleHasAllItsDigits) {
    char area[widest_fixed_text];
    char* end = append_fixed(area, -DBL_MAX, 3);
    char expected[widest_fixed_text + 1];
    std::snprintf(expected, sizeof expected, "%0.3f ", -DBL_MAX);
    EXPECT_EQ(end - area, 1 + 309 + 4 + 1);
    EXPECT_EQ(std::string(area, end), expected);
}

}  // namespace
