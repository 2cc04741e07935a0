// Numbers from command lines: the whole text, decimal, in the type and the
// range asked for, or nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "toolbox/numbers.h"

namespace {

using toolbox::parse_number;

struct UnsignedCase {
    const char* text;
    // Empty where the text must be refused.
    std::optional<unsigned> expected;  // from 1 to 1024
};

class UnsignedInRange : public testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedInRange, IsTheWholeTextOrNothing) {
    // Both bounds are inclusive: the cases accept 1 and 1024 and refuse 0 and 1025.
    EXPECT_EQ(parse_number<unsigned>(GetParam().text, 1, 1024), GetParam().expected);
}

// Leading zeros do not mean octal, so 0042 is 42 and not 34. 4294967297 is 2^32 + 1, which would
// wrap to 1 in a 32-bit unsigned and pass the range, so overflow must be caught before the range
// is checked. Tests are named by index because texts such as the empty one make no valid name.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedInRange,
    testing::Values(UnsignedCase{"1", 1}, UnsignedCase{"1024", 1024}, UnsignedCase{"0042", 42},
                    UnsignedCase{"0", std::nullopt}, UnsignedCase{"1025", std::nullopt},
                    UnsignedCase{"", std::nullopt}, UnsignedCase{" 2", std::nullopt},
                    UnsignedCase{"2 ", std::nullopt}, UnsignedCase{"+2", std::nullopt},
                    UnsignedCase{"-2", std::nullopt}, UnsignedCase{"2x", std::nullopt},
                    UnsignedCase{"0x10", std::nullopt}, UnsignedCase{"1e3", std::nullopt},
                    UnsignedCase{"4294967297", std::nullopt},
                    UnsignedCase{"99999999999999999999999", std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Without a range, the type's own limits.
TEST(Numbers, TheTypeSetsTheLimitsWhereNoRangeIsGiven) {
    EXPECT_EQ(parse_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_number<std::uint64_t>("18446744073709551616"), std::nullopt);
    // The magnitude 2147483648 does not fit a positive int32_t, so reading the digits first and
    // negating afterwards would lose this value.
    EXPECT_EQ(parse_number<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_number<std::int32_t>("-2147483649"), std::nullopt);
    EXPECT_EQ(parse_number<std::int32_t>("2147483648"), std::nullopt);
    // uint8_t is a character type on common platforms, yet the text must be read as a number and
    // not as one character.
    EXPECT_EQ(parse_number<std::uint8_t>("255"), 255);
    EXPECT_EQ(parse_number<std::uint8_t>("256"), std::nullopt);
    EXPECT_EQ(parse_number<std::uint16_t>("65535"), 65535);
    // Converted instead of refused, -1 would become 65535.
    EXPECT_EQ(parse_number<std::uint16_t>("-1"), std::nullopt);
}

TEST(Numbers, FloatingTypesTakeTheGeneralFormat) {
    // The finite values here are exact in binary, so comparing with == is sound.
    EXPECT_EQ(parse_number<double>("1.5"), 1.5);
    EXPECT_EQ(parse_number<double>("-2e3"), -2000.0);
    EXPECT_EQ(parse_number<float>("0.25"), 0.25f);
    EXPECT_EQ(parse_number<double>("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_number<double>("-inf"), -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so it needs isnan. If nothing was parsed, value() throws and the
    // test fails.
    EXPECT_TRUE(std::isnan(parse_number<double>("nan").value()));
    EXPECT_EQ(parse_number<double>("1.5x"), std::nullopt);
    // The leading 0 is a number by itself; the text is refused for what follows it.
    EXPECT_EQ(parse_number<double>("0x1p3"), std::nullopt);
    EXPECT_EQ(parse_number<double>(""), std::nullopt);
    EXPECT_EQ(parse_number<double>(" 1"), std::nullopt);
}

}  // namespace
