// last_error(): what the last operation's failure was, against a scripted
// peer and system-call faults injected at link time.
#include "support/client_session.h"
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::TestPeer;
using Cause = ClientError::Cause;

namespace {

// The operation lambdas in the table capture nothing, so the data they send and the room they
// receive into live at namespace scope. With four-byte ints, both elements make 8 bytes on the
// stream and one makes 4, the sizes the peer scripts count on.
const int two_ints[] = {1, 2};
int received_ints[3];

// One row of the table: operation runs on a background thread while peer plays the server on the
// test's own thread, so the two must agree on every byte or one side is left waiting.
struct ErrorCase {
    const char* name;
    // The rows leave fd unset, since the socket exists only once the test has made its session.
    fault_injection::Faults faults;  // on the client's stream
    std::function<void(Client&)> operation;
    std::function<void(TestPeer&)> peer;  // the server's side, while the operation runs
    ClientError expected;
    std::string error_lines;
    // Also selects the closing checks of the test, which apply only to a lost stream.
    bool lost;
};

// googletest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

void acknowledge(TestPeer& peer, std::size_t payload) { peer.take_transfer(payload); }

std::vector<ErrorCase> error_cases() {
    return {
        {"Success",
         {},
         [](Client& c) { c.send_ints(two_ints, 2); },
         [](TestPeer& p) { acknowledge(p, 8); },
         {},
         "",
         false},
        // The exchange runs after the failed data send: the failure stays.
        {"FailedDataSend",
         {.fail_send_call = 1, .fail_errno = EIO},
         [](Client& c) { c.send_ints(two_ints, 2); },
         [](TestPeer& p) {
             // Send call 1 failed before any byte went, so there is no payload to read. The client
             // still waits for this byte, and without it the operation would not end.
             p.write(Bytes{0x2A});
             p.read_exact(1);
         },
         {Cause::system, "send ints", EIO, 0},
         "send ints: Input/output error\n",
         false},
        {"DataSendFailsAfterAPart",
         {.send_chunk = 3, .fail_send_call = 2, .fail_errno = EIO},
         [](Client& c) { c.send_ints(two_ints, 2); },
         [](TestPeer& p) {
             // With chunks of 3, call 1 moves 3 of the 8 bytes and call 2 fails, hence the
             // expected bytes_moved of 3.
             p.read_exact(3);
             p.write(Bytes{0x2A});
             p.read_exact(1);
         },
         {Cause::system, "send ints", EIO, 3},
         "send ints: Input/output error\n",
         false},
        // The acknowledgement's send has no error line, as ever, but the
        // caller can read it.
        {"FailedAckSend",
         {.fail_send_call = 2, .fail_errno = EPIPE},
         [](Client& c) { c.send_string("abc"); },
         [](TestPeer& p) {
             // Call 1 carries the three characters and call 2 is the client's acknowledgement,
             // which fails, so the script ends without reading a byte back.
             p.read_exact(3);
             p.write(Bytes{0x2A});
         },
         {Cause::system, "send ack", EPIPE, 0},
         "",
         false},
        {"ClosedWhileWaitingForTheAck",
         {},
         [](Client& c) { c.send_ints(two_ints, 1); },
         [](TestPeer& p) {
             // The payload is read before closing because closing a TCP socket with unread data
             // can send a reset, which would turn this case into the next one.
             p.read_exact(4);
             p.close_connection();
         },
         {Cause::closed_by_server, "recv ack", 0, 0},
         "recv ack: connection closed by the server\n",
         true},
        {"ResetWhileWaitingForTheAck",
         {},
         [](Client& c) { c.send_ints(two_ints, 1); },
         [](TestPeer& p) {
             p.read_exact(4);
             p.close_connection(true);
         },
         {Cause::system, "recv ack", ECONNRESET, 0},
         "recv ack: Connection reset by peer\n",
         true},
        {"ClosedInTheMiddleOfAReceive",
         {},
         [](Client& c) { c.recv_ints(received_ints, 3); },
         [](TestPeer& p) {
             // Five of the twelve bytes wanted: one whole int and the first byte of the second.
             // bytes_moved counts bytes, not whole elements, so 5 is expected.
             p.write(Bytes{1, 0, 0, 0, 2});
             p.close_connection();
         },
         {Cause::closed_by_server, "recv", 0, 5},
         "recv: connection closed by the server\n",
         true},
        // An interrupted read counts for nothing: its line is shown, but the
        // receive completes and so does not fail.
        {"InterruptedReadsOfACompleteReceive",
         {.interrupt_alternate = true},
         [](Client& c) { c.recv_ints(received_ints, 1); },
         [](TestPeer& p) {
             // A receive runs the exchange the other way round from a send: data in, the client's
             // byte out, then the server's byte in.
             p.write(Bytes{1, 0, 0, 0});
             p.read_exact(1);
             p.write(Bytes{0x2A});
         },
         {},
         "recv: Interrupted system call\n",
         false},
        {"RefusedCount",
         {},
         [](Client& c) { c.send_ints(two_ints, -1); },
         [](TestPeer&) {},
         {Cause::refused, "send ints", 0, 0},
         "send ints: negative count -1, nothing sent\n",
         false},
    };
}

class LastErrorTest : public testing::TestWithParam<ErrorCase> {
protected:
    // Runs even when an ASSERT leaves the test early, so installed faults can't leak into the next
    // case.
    void TearDown() override { fault_injection::clear(); }
};

TEST_P(LastErrorTest, TellsTheLastFailure) {
    const ErrorCase& c = GetParam();
    ClientSession session;
    Client& client = *session.client;

    // A failure from before is cleared by the next operation, whatever it is.
    testing::internal::CaptureStderr();
    // A negative count is refused with nothing sent, so this plants a failure without putting the
    // peer's script out of step.
    client.send_bytes("x", -2);
    testing::internal::GetCapturedStderr();
    // Without a planted failure, the rows that expect none would pass even if operations never
    // cleared the old one.
    ASSERT_TRUE(client.last_error());

    fault_injection::Faults faults = c.faults;
    faults.fd = client.stream_socket;
    fault_injection::install(faults);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The operation blocks until the peer answers, so running both on one thread would hang.
    auto done = in_background([&] { c.operation(client); });
    c.peer(session.peer);
    // Waits for the operation to end, so the captured error lines and last_error() are final when
    // read.
    done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_lines);
    fault_injection::clear();

    const ClientError& error = client.last_error();
    EXPECT_EQ(error.cause, c.expected.cause);
    // Compares the text rather than the pointers, and takes two null pointers as equal.
    EXPECT_STREQ(error.step, c.expected.step);
    EXPECT_EQ(error.number, c.expected.number);
    EXPECT_EQ(error.bytes_moved, c.expected.bytes_moved);
    EXPECT_EQ(client.stream_lost(), c.lost);

    if (!c.lost) return;
    // Every later stream operation returns at once, telling what lost the
    // stream; a datagram operation that succeeds clears it.
    client.recv_ack();
    // The first cause must survive: after ClosedInTheMiddleOfAReceive the step is still "recv",
    // not the "recv ack" of the call just made.
    EXPECT_STREQ(client.last_error().step, c.expected.step);
    EXPECT_EQ(client.last_error().number, c.expected.number);
    testing::internal::CaptureStdout();
    client.send_datagram("d", 1);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(client.last_error());
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Operations, LastErrorTest, testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
