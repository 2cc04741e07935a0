// Deadlines: with timeout_ms set, a wait that sees no progress for that long
// fails with ETIMEDOUT, blocked in poll rather than spinning.
#include "support/client_session.h"
#include "support/cpu_time.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::process_cpu_seconds;
using test_support::Socket;
using test_support::TestPeer;
using Cause = ClientError::Cause;
using Clock = std::chrono::steady_clock;

namespace {

// Each timing here derives from this: the accepted 200 to 600 ms for a wait, the server's 133 ms
// pauses and the 50 ms between a stranger's datagrams.
constexpr int deadline_ms = 200;

// How long `operation` took, and the CPU the process used meanwhile.
struct Timed {
    std::chrono::milliseconds took;
    // Counts every thread of the process, so the test's own side of the exchange is in it as well
    // as the client's wait.
    double cpu_seconds;
};

// Runs `operation` on the calling thread. Tests that use a background thread call this inside it,
// so the time covers the client call alone and not the thread's start or the test's own steps.
Timed timed(const std::function<void()>& operation) {
    const double cpu_before = process_cpu_seconds();
    const auto started = Clock::now();
    operation();
    return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started),
            process_cpu_seconds() - cpu_before};
}

// The lower bound shows that the client really waited, and the upper one leaves 400 ms for a busy
// machine. A loop that spun for the whole 200 ms would burn about 0.2 s of CPU, four times the
// limit.
void expect_within_the_deadline(const Timed& t) {
    EXPECT_GE(t.took.count(), deadline_ms);
    EXPECT_LE(t.took.count(), 3 * deadline_ms);
    EXPECT_LT(t.cpu_seconds, 0.05) << "the wait used " << t.cpu_seconds << " s of CPU";
}

// At namespace scope because the lambdas in the table run long after stall_cases() has returned,
// when a local array would be gone. Three ints is the most a case asks for.
int received_ints[3];

// One way for the server to fall silent. The two functions run at the same time, `until_the_stall`
// on the test's thread and `operation` on a background one, and the remaining fields are what the
// client must report afterwards.
struct StallCase {
    const char* name;
    // The server's side up to the point where it goes silent.
    std::function<void(TestPeer&)> until_the_stall;
    std::function<void(Client&)> operation;
    ClientError expected;
    // The whole of stderr, compared exactly, so a second report of the same failure would fail the
    // case.
    std::string error_line;
    bool stream_lost;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

std::vector<StallCase> stall_cases() {
    // Captured by copy below, so the pointer given to send_ints is to the closure's own int and
    // stays valid after this function returns.
    const int value = 7;
    return {
        {"BeforeTheAckOfASend",
         [](TestPeer& p) { p.read_exact(4); },
         [value](Client& c) { c.send_ints(&value, 1); },
         {Cause::system, "recv ack", ETIMEDOUT, 0},
         "recv ack: Connection timed out\n",
         true},
        {"InTheMiddleOfAReceive",
         [](TestPeer& p) {
             // One whole int and the first byte of the next: 5 of the 12 bytes asked for, hence
             // the expected bytes_moved of 5.
             p.write(Bytes{1, 0, 0, 0, 2});
         },
         [](Client& c) { c.recv_ints(received_ints, 3); },
         {Cause::system, "recv", ETIMEDOUT, 5},
         "recv: Connection timed out\n",
         true},
        {"BeforeTheAckOfAReceive",
         [](TestPeer& p) {
             p.write(Bytes{1, 0, 0, 0});
             // Taking the client's ack proves that it has the whole int and now waits for the
             // server's, which never comes. The expected count is 0 although 4 bytes of data
             // arrived, as it belongs to the ack step.
             p.read_exact(1);
         },
         [](Client& c) { c.recv_ints(received_ints, 1); },
         {Cause::system, "recv ack", ETIMEDOUT, 0},
         "recv ack: Connection timed out\n",
         true},
        {"BeforeADatagram",
         [](TestPeer&) {},
         [](Client& c) {
             char datagram[16];
             EXPECT_EQ(c.recv_datagram(datagram, sizeof datagram), -1);
         },
         {Cause::system, "recvfrom datagram", ETIMEDOUT, 0},
         "recvfrom datagram: Connection timed out\n",
         false},
    };
}

class DeadlineStallTest : public testing::TestWithParam<StallCase> {};

TEST_P(DeadlineStallTest, WaitEndsAtTheDeadline) {
    const StallCase& c = GetParam();
    ClientSession session;
    Client& client = *session.client;
    // Set before the background thread starts, so the operation sees it from its first wait.
    client.timeout_ms = deadline_ms;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The operation has to be under way before the server's side runs, as some cases first read
    // what the client sends.
    auto done = in_background([&] { return timed([&] { c.operation(client); }); });
    c.until_the_stall(session.peer);
    // Joins the operation, so the captured output is complete and the client's error can be read
    // from this thread.
    const Timed t = done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_line);

    expect_within_the_deadline(t);
    const ClientError& error = client.last_error();
    EXPECT_EQ(error.cause, c.expected.cause);
    EXPECT_STREQ(error.step, c.expected.step);
    EXPECT_EQ(error.number, c.expected.number);
    EXPECT_EQ(error.bytes_moved, c.expected.bytes_moved);
    EXPECT_EQ(client.stream_lost(), c.stream_lost);
    // A stream that went silent mid-transfer is out of step: nothing more
    // goes on it.
    if (c.stream_lost) {
        EXPECT_TRUE(session.peer.quiet_for(50ms));
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, DeadlineStallTest, testing::ValuesIn(stall_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress restarts the deadline: a server slower than the deadline in all
// but no single wait still completes the transfer.
TEST(DeadlineTest, EachWaitHasTheWholeDeadline) {
    ClientSession session;
    Client& client = *session.client;
    client.timeout_ms = deadline_ms;
    testing::internal::CaptureStdout();
    auto done = in_background([&] { return client.recv_ints(received_ints, 3); });
    for (std::uint8_t i = 1; i <= 3; ++i) {
        // 200 * 2 / 3 is 133 ms, inside the deadline each time, while the three pauses add up to
        // 399 ms, well past it.
        std::this_thread::sleep_for(std::chrono::milliseconds(deadline_ms * 2 / 3));
        session.peer.write(Bytes{i, 0, 0, 0});
    }
    // On a receive the client acknowledges first and then waits for the server's byte, so the read
    // comes before the write.
    session.peer.read_exact(1);
    session.peer.write(Bytes{0x2A});
    EXPECT_EQ(done.get(), 3);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(client.last_error());
    EXPECT_FALSE(client.stream_lost());
}

// A listener whose queue is full drops the SYNs of further connects, which
// the kernel would retry for minutes.
TEST(DeadlineTest, ConnectToAFullListenerEndsAtTheDeadline) {
    const Socket listener = test_support::listen_on("0.0.0.0", 0, 0);
    const int port = listener.port();
    // Keeps the connecting sockets open to the end of the test, since closing them could free room
    // in the queue.
    std::vector<Socket> queued;
    for (int i = 0; i < 4; ++i) queued.push_back(test_support::start_connecting(port));
    std::this_thread::sleep_for(50ms);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<Client> client;
    const Timed t = timed([&] {
        // The connect happens in the constructor, so the deadline has to come in with the options.
        // A failed connect still leaves an object, whose last_error() is checked below.
        client = std::make_unique<Client>(
            Client::Options{.port = port, .datagram_port = 0, .timeout_ms = deadline_ms});
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "connect new_fd: Connection timed out\n");
    expect_within_the_deadline(t);
    EXPECT_EQ(client->last_error().number, ETIMEDOUT);
    EXPECT_STREQ(client->last_error().step, "connect new_fd");
    EXPECT_TRUE(client->stream_lost());
}

// A peer that never reads: once the socket buffers are full the send can
// make no progress, and ends at the deadline with what had gone.
TEST(DeadlineTest, SendToAPeerThatNeverReadsEndsAtTheDeadline) {
    ClientSession session;
    Client& client = *session.client;
    client.timeout_ms = deadline_ms;
    // 16 MiB, meant to be more than the socket buffers of both ends hold together.
    const std::string payload(16 << 20, 'x');

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Timed t = timed([&] { client.send_string(payload.c_str()); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "send: Connection timed out\n");
    EXPECT_GE(t.took.count(), deadline_ms);
    // The deadline counts from the last progress, so the time taken to fill the buffers comes on
    // top: up to 1600 ms in all.
    EXPECT_LE(t.took.count(), 3 * deadline_ms + 1000) << "filling the buffers takes no second";
    const ClientError& error = client.last_error();
    EXPECT_EQ(error.number, ETIMEDOUT);
    EXPECT_STREQ(error.step, "send");
    EXPECT_GT(error.bytes_moved, 0);
    EXPECT_LT(error.bytes_moved, static_cast<long long>(payload.size()));
    EXPECT_TRUE(client.stream_lost());
}

// Datagrams from another host are dropped, and do not put the deadline off.
TEST(DeadlineTest, OthersDatagramsDoNotPutTheDeadlineOff) {
    ClientSession session;
    Client& client = *session.client;
    client.timeout_ms = deadline_ms;
    Socket stranger = test_support::bind_socket(SOCK_DGRAM, "127.0.0.2");  // not the server's host
    const int client_port = test_support::local_port(client.datagram_socket);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = in_background([&] {
        char datagram[16];
        return timed([&] { EXPECT_EQ(client.recv_datagram(datagram, sizeof datagram), -1); });
    });
    // Ten datagrams 50 ms apart, the last sent at about 450 ms. If each restarted the deadline,
    // the wait would end near 650 ms, over the 600 ms allowed.
    for (int i = 0; i < 10; ++i) {
        stranger.send_to(client_port, Bytes{'x'});
        std::this_thread::sleep_for(std::chrono::milliseconds(deadline_ms / 4));
    }
    const Timed t = done.get();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(t.took.count(), deadline_ms);
    EXPECT_LE(t.took.count(), 3 * deadline_ms);
    // Searched for and not compared whole, because how many datagrams are reported before the
    // deadline depends on timing.
    EXPECT_NE(err.find("not the server\nrecvfrom datagram: Connection timed out\n"),
              std::string::npos)
        << err;
}

// With no deadline the client waits as long as the server takes.
TEST(DeadlineTest, NoDeadlineWaitsPastIt) {
    ClientSession session;
    Client& client = *session.client;
    EXPECT_EQ(client.timeout_ms, 0);
    testing::internal::CaptureStdout();
    const int value = 7;
    auto done = in_background([&] { client.send_ints(&value, 1); });
    session.peer.read_exact(4);
    // Three deadlines' worth of silence, 600 ms, and the send must still be waiting for its ack.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(3 * deadline_ms)),
              std::future_status::timeout);
    // On a send the server acknowledges first and the client answers, the reverse of a receive.
    session.peer.write(Bytes{0x2A});
    session.peer.read_exact(1);
    done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(client.last_error());
}

}  // namespace
