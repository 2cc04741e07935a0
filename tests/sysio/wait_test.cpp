// The one wait: a deadline of 0 only looks, no deadline waits as long as it
// takes, and a signal that interrupts a wait neither ends it early nor puts
// its end off, whichever call of the layer the wait is part of.
#include "sysio/wait.h"
#include "outcome_text.h"
#include "raw.h"
#include "sysio/datagram.h"
#include "sysio/stream.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace sysio_test {
namespace {

constexpr int deadline_ms = 200;
// A wait that ends at its deadline ends by then, give or take a loaded
// machine or an emulator.
constexpr int deadline_slack_ms = 2 * deadline_ms;

// Writes one byte to `fd` after `delay`, from a thread of its own.
class LateByte {
public:
    LateByte(test_support::Socket& to, std::chrono::milliseconds delay)
        : writer_([&to, delay] {
              std::this_thread::sleep_for(delay);
              to.send_all({0x42});
          }) {}
    ~LateByte() { writer_.join(); }

private:
    std::thread writer_;
};

struct DeadlineCase {
    const char* name;
    int limit;          // the deadline, in milliseconds from the start
    int byte_after_ms;  // when a byte comes: 0 before the wait, -1 never
    const char* expected;
    long long at_least_ms;
    long long below_ms;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class DeadlineTest : public testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, WaitEndsAsTheDeadlineSays) {
    const DeadlineCase& c = GetParam();
    Connection connection(Connection::Kind::socketpair);
    if (c.byte_after_ms == 0) {
        connection.their_end().send_all({1});
    }
    const auto start = Clock::now();
    std::string came;
    {
        std::optional<LateByte> late;
        if (c.byte_after_ms > 0) {
            late.emplace(connection.their_end(), std::chrono::milliseconds(c.byte_after_ms));
        }
        came = text_of(sysio::wait_readable(connection.ours(), sysio::Deadline::after(c.limit)));
    }
    const long long took = ms_since(start);
    EXPECT_EQ(came, c.expected);
    EXPECT_GE(took, c.at_least_ms);
    EXPECT_LT(took, c.below_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, DeadlineTest,
    testing::Values(DeadlineCase{"ZeroOnlyLooks", 0, -1, "timed out", 0, 100},
                    DeadlineCase{"ZeroSeesWhatIsThere", 0, 0, "ready", 0, 100},
                    DeadlineCase{"NoLimitWaitsAsLongAsItTakes", sysio::no_limit, 3 * deadline_ms,
                                 "ready", 3 * deadline_ms, 10000},
                    DeadlineCase{"LimitEndsAtTheDeadline", deadline_ms, -1, "timed out",
                                 deadline_ms, deadline_ms + deadline_slack_ms},
                    DeadlineCase{"LimitEndsWhenTheByteComes", 10 * deadline_ms, deadline_ms / 2,
                                 "ready", deadline_ms / 2, 10 * deadline_ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollDescriptorsTest, TellsWhichOfSeveralIsReady) {
    Connection first(Connection::Kind::socketpair);
    Connection second(Connection::Kind::socketpair);
    Connection third(Connection::Kind::socketpair);
    pollfd watched[3] = {
        {first.ours(), POLLIN, 0}, {second.ours(), POLLIN, 0}, {third.ours(), POLLIN, 0}};
    LateByte late(second.their_end(), 50ms);
    EXPECT_EQ(text_of(sysio::poll_descriptors(watched, sysio::Deadline::after(10000))), "ready");
    EXPECT_EQ(watched[0].revents, 0);
    EXPECT_EQ(watched[1].revents, POLLIN);
    EXPECT_EQ(watched[2].revents, 0);
}

// A failure other than EINTR ends the wait at once, with poll's errno.
TEST(PollDescriptorsTest, AFailedPollIsItsError) {
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    // More than RLIMIT_NOFILE descriptors is EINVAL; those of -1 are ignored.
    std::vector<pollfd> too_many(descriptors.rlim_cur + 1, pollfd{-1, POLLIN, 0});
    EXPECT_EQ(text_of(sysio::poll_descriptors(too_many, sysio::Deadline::never())),
              "failed: poll: EINVAL");
}

// Each wait of the layer, interrupted by a signal every few milliseconds
// until well past its deadline. `wait` sets up what it needs on the two
// connections and returns what the call came to.
struct Connections {
    Connection data{Connection::Kind::socketpair};
    Connection stop{Connection::Kind::socketpair};
};

struct InterruptedCase {
    const char* name;
    std::function<std::string(Connections&)> wait;
    const char* expected;
    // Ended by a byte that comes at the deadline's length, not by a
    // deadline: it may take longer, never less.
    bool ended_by_a_byte;
};

void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class InterruptedWaitTest : public testing::TestWithParam<InterruptedCase> {};

TEST_P(InterruptedWaitTest, NeitherEndsEarlyNorLasts) {
    const InterruptedCase& c = GetParam();
    Connections connections;
    const int delivered_before = Interrupter::delivered();
    const auto start = Clock::now();
    std::string came;
    {
        // Signals go on for five deadlines: a wait that started over at
        // each one would last as long.
        Interrupter interrupter(5ms, 5 * std::chrono::milliseconds(deadline_ms));
        came = c.wait(connections);
    }
    const long long took = ms_since(start);
    EXPECT_EQ(came, c.expected);
    EXPECT_GE(took, deadline_ms);
    if (!c.ended_by_a_byte) {
        EXPECT_LT(took, deadline_ms + deadline_slack_ms);
    }
    EXPECT_GE(Interrupter::delivered() - delivered_before, 3) << "too few signals to tell";
}

std::string byte_at_the_deadline_then(Connection& to, const std::function<std::string()>& wait) {
    LateByte late(to.their_end(), std::chrono::milliseconds(deadline_ms));
    return wait();
}

const auto deadline = [] { return sysio::Deadline::after(deadline_ms); };

INSTANTIATE_TEST_SUITE_P(
    Waits, InterruptedWaitTest,
    testing::Values(
        InterruptedCase{
            "WaitReadable",
            [](Connections& c) { return text_of(sysio::wait_readable(c.data.ours(), deadline())); },
            "timed out", false},
        InterruptedCase{
            "PollDescriptorsOfTwo",
            [](Connections& c) {
                pollfd watched[2] = {{c.data.ours(), POLLIN, 0}, {c.stop.ours(), POLLIN, 0}};
                return text_of(sysio::poll_descriptors(watched, deadline()));
            },
            "timed out", false},
        InterruptedCase{"ReadExactUnderALimit",
                        [](Connections& c) {
                            c.data.their_end().send_all({1, 2});
                            unsigned char area[4];
                            return text_of(
                                sysio::read_exact(c.data.ours(), area, sizeof area, deadline_ms));
                        },
                        "timed out after 2", false},
        InterruptedCase{"ReadOnceWithADeadline",
                        [](Connections& c) {
                            unsigned char area[4];
                            return text_of(
                                sysio::read_once(c.data.ours(), area, sizeof area, deadline()));
                        },
                        "timed out after 0", false},
        InterruptedCase{"ReceiveDatagramWithADeadline",
                        [](Connections& c) {
                            unsigned char area[4];
                            sockaddr_in sender;
                            return text_of(sysio::receive_datagram(c.data.ours(), area, sizeof area,
                                                                   sender, deadline()));
                        },
                        "timed out after 0", false},
        InterruptedCase{"WaitReadableWithNoLimit",
                        [](Connections& c) {
                            return byte_at_the_deadline_then(c.data, [&] {
                                return text_of(
                                    sysio::wait_readable(c.data.ours(), sysio::Deadline::never()));
                            });
                        },
                        "ready", true},
        InterruptedCase{"ReadExactWithNoLimit",
                        [](Connections& c) {
                            return byte_at_the_deadline_then(c.data, [&] {
                                unsigned char byte;
                                return text_of(sysio::read_exact(c.data.ours(), &byte, 1));
                            });
                        },
                        "complete 1", true},
        InterruptedCase{"WaitReadableOrStop",
                        [](Connections& c) {
                            return byte_at_the_deadline_then(c.stop, [&] {
                                const auto woken =
                                    sysio::wait_readable_or_stop(c.data.ours(), c.stop.ours());
                                if (!woken.ok()) return "failed: " + text_of(woken.error);
                                return std::string(woken.value ? "readable" : "stopped");
                            });
                        },
                        "stopped", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitReadableOrStopTest, ReadableWhenTheDescriptorIsAndStopIsNot) {
    Connections c;
    c.data.their_end().send_all({1});
    const auto woken = sysio::wait_readable_or_stop(c.data.ours(), c.stop.ours());
    ASSERT_TRUE(woken.ok()) << text_of(woken.error);
    EXPECT_TRUE(woken.value);
}

}  // namespace
}  // namespace sysio_test
