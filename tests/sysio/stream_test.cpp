// Moving bytes over real sockets: send_all follows up every short write and
// interrupted call until all the bytes are out, read_exact tells the end of
// the stream from a failure and says how far it got, and the failing call's
// name comes up with its errno.
#include "sysio/stream.h"
#include "outcome_text.h"
#include "raw.h"
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

using namespace std::chrono_literals;

namespace sysio_test {
namespace {

using Kind = Connection::Kind;

constexpr std::size_t large = 4 << 20;

struct ShortWriteCase {
    const char* name;
    Kind kind;
    int limit;
    std::size_t size;
    fault_injection::Faults faults;  // `fd` is set to our end
    // Real signals interrupt the blocking sends, which then return the
    // count sent so far.
    bool interrupted;
    // At least this many send calls, or the case did not cut the writes
    // short as it means to.
    int at_least_calls;
};

void PrintTo(const ShortWriteCase& c, std::ostream* os) { *os << c.name; }

class SendAllTest : public testing::TestWithParam<ShortWriteCase> {
protected:
    void TearDown() override { fault_injection::clear(); }
};

TEST_P(SendAllTest, FollowsUpUntilEveryByteIsOut) {
    const ShortWriteCase& c = GetParam();
    Connection connection(c.kind);
    // Small buffers on both sides: a large send must then wait for their
    // side many times, however large the system lets buffers grow, so a
    // signal or a full buffer has many chances to cut it short even when a
    // loaded machine delays the interrupting thread.
    const int buffer = 64 << 10;
    ASSERT_EQ(::setsockopt(connection.ours(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    ASSERT_EQ(::setsockopt(connection.theirs(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer), 0);
    const Bytes sent = pattern(c.size);
    // Their side takes the bytes in slowly, so that ours fills up.
    auto received =
        std::async(std::launch::async, [&] { return connection.their_end().receive_to_end(1ms); });
    fault_injection::Faults faults = c.faults;
    faults.fd = connection.ours();
    fault_injection::install(faults);
    std::string outcome;
    {
        std::optional<Interrupter> interrupter;
        if (c.interrupted) interrupter.emplace(1ms, 60s);
        outcome = text_of(sysio::send_all(connection.ours(), sent.data(), sent.size(), c.limit));
    }
    const int calls = fault_injection::send_calls();
    fault_injection::clear();
    ASSERT_EQ(::shutdown(connection.ours(), SHUT_WR), 0);
    EXPECT_EQ(outcome, "complete " + std::to_string(c.size));
    EXPECT_TRUE(received.get() == sent) << "the bytes arrived changed";
    EXPECT_GE(calls, c.at_least_calls);
}

INSTANTIATE_TEST_SUITE_P(
    ShortWrites, SendAllTest,
    testing::Values(
        ShortWriteCase{"SevenBytesACall",
                       Kind::socketpair,
                       sysio::no_limit,
                       10000,
                       {.send_chunk = 7},
                       false,
                       10000 / 7},
        ShortWriteCase{"SevenBytesACallUnderALimit",
                       Kind::loopback,
                       5000,
                       10000,
                       {.send_chunk = 7},
                       false,
                       10000 / 7},
        ShortWriteCase{"EveryOtherCallInterrupted",
                       Kind::loopback,
                       sysio::no_limit,
                       10000,
                       {.send_chunk = 1000, .interrupt_alternate = true},
                       false,
                       20},
        // Under a limit the sends do not block: a full buffer cuts them short.
        ShortWriteCase{"FullBufferUnderALimit", Kind::socketpair, 5000, large, {}, false, 2},
        ShortWriteCase{
            "FullBufferOverLoopbackUnderALimit", Kind::loopback, 5000, large, {}, false, 2},
        ShortWriteCase{
            "BlockingSendsCutShortBySignals", Kind::loopback, sysio::no_limit, large, {}, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Their end sends `sent` bytes of the 8 asked for, then closes or resets.
struct EndCase {
    const char* name;
    Kind kind;
    int limit;
    std::size_t sent;
    bool reset;
    const char* expected;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ReadExactTest : public testing::TestWithParam<EndCase> {};

TEST_P(ReadExactTest, TellsTheEndOfTheStreamFromAFailure) {
    const EndCase& c = GetParam();
    Connection connection(c.kind);
    const Bytes wire = pattern(8);
    connection.their_end().send_all(Bytes(wire.begin(), wire.begin() + c.sent));
    if (c.reset) {
        connection.reset_theirs();
    } else {
        connection.close_theirs();
    }
    Bytes area(8, 0);
    const sysio::Transfer read = sysio::read_exact(connection.ours(), area.data(), 8, c.limit);
    EXPECT_EQ(text_of(read), c.expected);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + read.moved, wire.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReadExactTest,
    testing::Values(
        EndCase{"AllOfItThenTheEnd", Kind::loopback, sysio::no_limit, 8, false, "complete 8"},
        EndCase{"EndedPartWay", Kind::socketpair, sysio::no_limit, 3, false, "ended after 3"},
        EndCase{"EndedPartWayUnderALimit", Kind::socketpair, 5000, 3, false, "ended after 3"},
        EndCase{"EndedPartWayOverLoopback", Kind::loopback, sysio::no_limit, 3, false,
                "ended after 3"},
        EndCase{"EndedBeforeAnyByte", Kind::loopback, 5000, 0, false, "ended after 0"},
        EndCase{"ResetIsAFailure", Kind::loopback, sysio::no_limit, 0, true,
                "failed after 0: recv: ECONNRESET"},
        EndCase{"ResetIsAFailureUnderALimit", Kind::loopback, 5000, 0, true,
                "failed after 0: recv: ECONNRESET"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadExactTest, GathersBytesThatComeInPieces) {
    Connection connection(Kind::loopback);
    const Bytes wire = pattern(1000);
    connection.their_end().send_all(wire);
    fault_injection::install({.fd = connection.ours(), .recv_chunk = 3});
    Bytes area(wire.size());
    const std::string outcome = text_of(sysio::read_exact(connection.ours(), area.data(), 1000));
    const int calls = fault_injection::recv_calls();
    fault_injection::clear();
    EXPECT_EQ(outcome, "complete 1000");
    EXPECT_EQ(area, wire);
    EXPECT_GE(calls, 1000 / 3);
}

TEST(SendAllFailureTest, APeerGoneIsEpipeNotSigpipe) {
    Connection connection(Kind::socketpair);
    connection.close_theirs();
    const Bytes bytes = pattern(100);
    // SIGPIPE would end the test program here.
    EXPECT_EQ(text_of(sysio::send_all(connection.ours(), bytes.data(), bytes.size())),
              "failed after 0: send: EPIPE");
}

TEST(SendAllFailureTest, NothingToSendStillTellsADeadDescriptor) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(text_of(sysio::send_all(fds[0], "", 0)), "failed after 0: send: EBADF");
}

// The one call of read_once is left to its caller when a signal interrupts
// it.
TEST(ReadOnceTest, AnInterruptedReadIsAFailure) {
    Connection connection(Kind::socketpair);
    unsigned char byte;
    std::string outcome;
    {
        Interrupter interrupter(20ms, 10s);
        outcome = text_of(sysio::read_once(connection.ours(), &byte, 1));
    }
    EXPECT_EQ(outcome, "failed after 0: recv: EINTR");
}

TEST(ReadOnceTest, TakesWhatIsThereOrTheEnd) {
    Connection connection(Kind::socketpair);
    connection.their_end().send_all({1, 2, 3});
    unsigned char area[8];
    EXPECT_EQ(text_of(sysio::read_once(connection.ours(), area, sizeof area)), "complete 3");
    connection.close_theirs();
    EXPECT_EQ(text_of(sysio::read_once(connection.ours(), area, sizeof area,
                                       sysio::Deadline::after(5000))),
              "ended after 0");
}

}  // namespace
}  // namespace sysio_test
