// The echo limiter on its own: the time is given, so every case is exact.
#include "receiver/echo_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using relay::EchoLimiter;
using relay::EchoRate;

constexpr std::int64_t second_ns = 1000000000;
constexpr std::uint32_t host_a = 0x7f000001;
constexpr std::uint32_t host_b = 0x7f000002;

// How many of `offered` datagrams from `sender` at `now_ns` are let through.
int allowed(EchoLimiter& limiter, std::uint32_t sender, std::int64_t now_ns, int offered) {
    int count = 0;
    for (int i = 0; i < offered; ++i) count += limiter.allow(sender, now_ns) ? 1 : 0;
    return count;
}

// --- The bucket of one sender ---------------------------------------------

class Bucket : public testing::TestWithParam<EchoRate> {};

TEST_P(Bucket, GivesTheBurstThenOneEchoPerTickAndNeverMoreThanTheBurst) {
    const EchoRate rate = GetParam();
    EchoLimiter limiter(rate);
    const std::int64_t start = 5 * second_ns;
    // The first nanosecond by which a token has come back.
    const std::int64_t tick_ns = (second_ns + rate.per_second - 1) / rate.per_second;

    EXPECT_EQ(allowed(limiter, host_a, start, int(rate.burst) + 5), int(rate.burst));
    // Just before a token has come back, still none; then exactly one.
    EXPECT_EQ(allowed(limiter, host_a, start + tick_ns - 1, 3), 0);
    EXPECT_EQ(allowed(limiter, host_a, start + tick_ns, 3), 1);
    // A long silence refills the bucket to the burst, not beyond.
    EXPECT_EQ(allowed(limiter, host_a, start + 3600 * second_ns, int(rate.burst) + 5),
              int(rate.burst));
}

TEST_P(Bucket, AFloodGetsTheRateOverTime) {
    const EchoRate rate = GetParam();
    EchoLimiter limiter(rate);
    // Four datagrams per token for two seconds.
    const std::int64_t step_ns = second_ns / rate.per_second / 4;
    int count = 0;
    for (std::int64_t now = 0; now < 2 * second_ns; now += step_ns) {
        count += allowed(limiter, host_a, now, 1);
    }
    const double expected = rate.burst + 2.0 * rate.per_second;
    EXPECT_NEAR(count, expected, 1 + expected / 1000);
}

INSTANTIATE_TEST_SUITE_P(Rates, Bucket,
                         testing::Values(EchoRate{}, EchoRate{1, 1}, EchoRate{3, 7},
                                         EchoRate{1000, 1}, EchoRate{1000000, 1000000}),
                         [](const auto& info) {
                             return std::to_string(info.param.per_second) + "_per_second_burst_" +
                                    std::to_string(info.param.burst);
                         });

TEST(Senders, EachHostHasABucketOfItsOwn) {
    EchoLimiter limiter(EchoRate{});
    EXPECT_EQ(allowed(limiter, host_a, 0, 100), 20);
    EXPECT_EQ(allowed(limiter, host_b, 0, 100), 20);
    EXPECT_EQ(allowed(limiter, host_a, 0, 1), 0);
}

// --- At most so many senders, the one seen longest ago forgotten first -----

TEST(Senders, TheOneSeenLongestAgoIsForgottenFirst) {
    EchoLimiter limiter(EchoRate{1, 1}, 3);
    for (std::uint32_t sender : {1u, 2u, 3u}) EXPECT_EQ(allowed(limiter, sender, 0, 2), 1);
    EXPECT_EQ(allowed(limiter, 1, 0, 1), 0);  // 1 is now seen last, 2 longest ago
    EXPECT_EQ(allowed(limiter, 4, 0, 1), 1);  // makes room by forgetting 2
    EXPECT_EQ(limiter.senders(), 3u);
    // 1 and 3 are still held to their empty buckets; 2 starts afresh.
    EXPECT_EQ(allowed(limiter, 1, 0, 1), 0);
    EXPECT_EQ(allowed(limiter, 3, 0, 1), 0);
    EXPECT_EQ(allowed(limiter, 2, 0, 1), 1);
}

TEST(Senders, ForgedSendersNeitherGrowTheTableNorFreeASenderThatKeepsSending) {
    EchoLimiter limiter(EchoRate{});
    int real_sender_echoes = 0;
    // A million forged hosts in one second, the real one sending between them.
    for (std::uint32_t forged = 0; forged < 1000000; ++forged) {
        const std::int64_t now = forged * 1000;
        EXPECT_TRUE(limiter.allow(0x0a000000 + forged, now));
        real_sender_echoes += limiter.allow(host_a, now) ? 1 : 0;
    }
    EXPECT_EQ(limiter.senders(), EchoLimiter::default_capacity);
    EXPECT_NEAR(real_sender_echoes, 20 + 100, 1);
}

// --- The count of datagrams held back ---------------------------------------

TEST(Report, TheCountIsDueASecondAfterTheFirstHeldBackAndThenStartsAgain) {
    EchoLimiter limiter(EchoRate{1, 1});
    EXPECT_FALSE(limiter.report_due_ns());
    EXPECT_EQ(allowed(limiter, host_a, 0, 1), 1);
    EXPECT_FALSE(limiter.take_report(10 * second_ns)) << "nothing was held back";

    const std::int64_t first = 2 * second_ns;
    EXPECT_EQ(allowed(limiter, host_a, first, 1), 1);
    EXPECT_EQ(allowed(limiter, host_a, first, 4), 0);
    EXPECT_EQ(allowed(limiter, host_b, first + 1, 2), 1);
    EXPECT_EQ(limiter.report_due_ns(), first + second_ns);
    EXPECT_FALSE(limiter.take_report(first + second_ns - 1));
    EXPECT_EQ(limiter.take_report(first + second_ns), 5u);
    EXPECT_FALSE(limiter.take_report(first + second_ns));
    EXPECT_FALSE(limiter.report_due_ns());

    // The next one held back opens the next second.
    const std::int64_t next = first + second_ns + 7;
    EXPECT_EQ(allowed(limiter, host_b, next, 2), 1);
    EXPECT_EQ(limiter.report_due_ns(), next + second_ns);
    EXPECT_EQ(limiter.take_report(next + 2 * second_ns), 1u);
}

// --- --echo-rate's value ----------------------------------------------------

struct RateText {
    const char* text;
    std::optional<EchoRate> rate;
};

class ParseRate : public testing::TestWithParam<RateText> {};

TEST_P(ParseRate, ReadsRateAndBurstWithinTheirBounds) {
    EXPECT_EQ(relay::parse_echo_rate(GetParam().text), GetParam().rate) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRate,
    testing::Values(RateText{"100/20", EchoRate{100, 20}}, RateText{"50", EchoRate{50, 10}},
                    RateText{"3", EchoRate{3, 1}}, RateText{"1/1000000", EchoRate{1, 1000000}},
                    RateText{"1000000/1", EchoRate{1000000, 1}}, RateText{"", std::nullopt},
                    RateText{"0", std::nullopt}, RateText{"0/5", std::nullopt},
                    RateText{"5/0", std::nullopt}, RateText{"1000001", std::nullopt},
                    RateText{"5/1000001", std::nullopt}, RateText{"5/", std::nullopt},
                    RateText{"/5", std::nullopt}, RateText{"5/5/5", std::nullopt},
                    RateText{"-1", std::nullopt}, RateText{"1.5", std::nullopt},
                    RateText{"5 /2", std::nullopt}, RateText{"fast", std::nullopt}));

}  // namespace
