// The client guide's examples (examples/client/), against the reference
// receiver on the fixed ports.
#include "support/child_process.h"
#include "support/test_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TestPeer;

namespace {

// Runs the client guide's example programs as child processes against relay-receiver, or first
// against a test server that stalls, and checks both sides of the talk. The example's own output
// shows what it believes it sent and received, and the receiver's output shows what really
// arrived. The ports are fixed, so whichever process listens on 7010 must be gone before the next
// one starts. These two strings are the lines an example prints for the acknowledgements: after
// sending it waits for the other side's byte and then sends its own, and after receiving the order
// is turned round.
const std::string exchange_after_send = "Waiting for ack...\nAck recieved.\nSending ack...\n";
const std::string exchange_after_receive = "Sending ack...\nWaiting for ack...\nAck recieved.\n";

TEST(ReadmeExampleTest, ReportOnceSendsOneRoundAfterTheDoubles) {
    ChildProcess receiver({RELAY_RECEIVER, "--once", "--send-doubles", "1.5,2.5,3.5"});
    // Without this wait the example could try to connect before the port is open and be refused.
    ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.err();

    ChildProcess example({REPORT_ONCE});
    // The example is waited for first, because the receiver, run with --once, ends after the
    // example's connection has ended.
    const auto example_end = example.wait(10s);
    const auto receiver_end = receiver.wait(5s);

    EXPECT_EQ(example_end.exit_code, 0) << example.err();
    EXPECT_EQ(example.err(), "");
    // Each path goes out as two transfers, its length and then its text: 11 for "/tmp/report" and
    // 15 for "/tmp/report.old". With the code 5 that makes five sends after the one receive.
    EXPECT_EQ(example.out(),
              "Server: opening socket to 127.0.0.1 on port = 7010, datagrams on port = 7022\n"
              "Server: received 3 doubles - 1.500000e+00 2.500000e+00 3.500000e+00 \n" +
                  exchange_after_receive + "Server: sending 1 ints - 5 \n" + exchange_after_send +
                  "Server: sending 1 ints - 11 \n" + exchange_after_send +
                  "Server: sending string '/tmp/report' , strlen=11\n" + exchange_after_send +
                  "Server: sending 1 ints - 15 \n" + exchange_after_send +
                  "Server: sending string '/tmp/report.old' , strlen=15\n" + exchange_after_send);
    EXPECT_EQ(receiver_end.exit_code, 0) << receiver.err();
    EXPECT_NE(receiver.out().find(
                  "round 1: code 5, 11 bytes \"/tmp/report\", 15 bytes \"/tmp/report.old\"\n"),
              std::string::npos)
        << receiver.out();
    // The 6 transfers are the five of the round plus the doubles, which are the one the receiver
    // sent.
    EXPECT_NE(receiver.out().find("summary: 1 round, 6 transfers (1 sent), client "
                                  "acknowledgements all 0x2A, closed cleanly\n"),
              std::string::npos)
        << receiver.out();
}

// Shared by both daemon tests. The byte counts are the lengths of the two paths, 16 and 18, so a
// changed path needs a changed count.
const std::string daemon_round =
    "round 1: code 5, 16 bytes \"/var/log/app.log\", 18 bytes \"/var/log/app.log.1\"\n";

// The receiver is not there at first: the example tries again until it is.
TEST(ReadmeExampleTest, ReportDaemonTriesAgainUntilTheReceiverAnswers) {
    ChildProcess example({REPORT_DAEMON});
    // Seeing attempt 2 refused proves that the example tried again at least once before a receiver
    // existed.
    ASSERT_TRUE(example.wait_for_output("attempt 2: connect new_fd: Connection refused\n"))
        << example.out();
    ChildProcess receiver({RELAY_RECEIVER, "--once"});
    ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.err();
    const auto example_end = example.wait(10s);
    const auto receiver_end = receiver.wait(5s);

    EXPECT_EQ(example_end.exit_code, 0) << example.err();
    // rfind with position 0 can match at the start of the text and nowhere else, so this checks
    // that the output begins with the line.
    EXPECT_EQ(example.out().rfind("attempt 1: connect new_fd: Connection refused\n", 0), 0)
        << example.out();
    // The number is left open, since how many attempts fail before the receiver is up depends on
    // timing.
    EXPECT_NE(example.out().find("reported on attempt "), std::string::npos) << example.out();
    EXPECT_EQ(receiver_end.exit_code, 0) << receiver.err();
    EXPECT_NE(receiver.out().find(daemon_round), std::string::npos) << receiver.out();
}

// A server that takes the first attempt's data and never acknowledges it:
// the deadline ends that attempt, and the next one reaches a real receiver.
TEST(ReadmeExampleTest, ReportDaemonOutlivesAStalledServer) {
    // Held by pointer so that the test can destroy it, and free port 7010, before the receiver
    // starts there.
    auto stalling = std::make_unique<TestPeer>(7010);
    ChildProcess example({REPORT_DAEMON});
    stalling->accept();
    // The opening byte and the four bytes of the int code. Reading them and sending nothing back
    // leaves the example waiting for an acknowledgement.
    stalling->read_exact(1 + 4);
    ASSERT_TRUE(example.wait_for_output("attempt 1: recv ack: Connection timed out\n", 1, 5s))
        << example.out() << example.err();
    // A reset leaves no TIME_WAIT behind to keep the receiver off the port.
    stalling->close_connection(true);
    // Must come before the receiver is started, which listens on the same port.
    stalling.reset();
    ChildProcess receiver({RELAY_RECEIVER, "--once"});
    ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.err();
    const auto example_end = example.wait(10s);
    const auto receiver_end = receiver.wait(5s);

    EXPECT_EQ(example_end.exit_code, 0) << example.err();
    // Standard error is not empty here even though the example succeeds: the failed first attempt
    // has left its message there.
    EXPECT_EQ(example.err().rfind("recv ack: Connection timed out\n", 0), 0) << example.err();
    EXPECT_NE(example.out().find("reported on attempt "), std::string::npos) << example.out();
    EXPECT_EQ(receiver_end.exit_code, 0) << receiver.err();
    EXPECT_NE(receiver.out().find(daemon_round), std::string::npos) << receiver.out();
}

}  // namespace
