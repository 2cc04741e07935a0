// Sends and acknowledgements under system-call faults injected at link time.
#include "support/client_session.h"
#include "support/cpu_time.h"
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::native_bytes;
using test_support::process_cpu_seconds;

namespace {

class FaultTest : public testing::Test {
protected:
    void TearDown() override { fault_injection::clear(); }

    void inject(fault_injection::Faults faults) {
        faults.fd = session.client->stream_socket;
        fault_injection::install(faults);
    }

    ClientSession session;
};

// A system that takes one byte per call still gets every byte, in order.
TEST_F(FaultTest, ShortSendsAreFollowedUp) {
    std::string numbered;
    for (int i = 0; i < 100; ++i) numbered += static_cast<char>('a' + i % 26);
    inject({.send_chunk = 1});
    testing::internal::CaptureStdout();
    auto done = in_background([&] { session.client->send_string(numbered.c_str()); });
    const auto received = session.peer.take_transfer(numbered.size());
    done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(received.payload.begin(), received.payload.end()), numbered);
    EXPECT_EQ(received.client_ack, 0x2A);
    EXPECT_GE(fault_injection::send_calls(), 100);
}

// EINTR on every other send and recv call: the transfer and its exchange
// complete as if nothing had happened, and nothing is reported.
TEST_F(FaultTest, InterruptedCallsAreRetried) {
    const double values[] = {1.5, -2.25};
    inject({.interrupt_alternate = true});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = in_background([&] { session.client->send_doubles(values, 2); });
    const auto received = session.peer.take_transfer(16);
    done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Bytes expected = native_bytes(values[0]);
    const Bytes second = native_bytes(values[1]);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(received.payload, expected);
    EXPECT_EQ(received.client_ack, 0x2A);
    EXPECT_FALSE(session.client->stream_lost());
    EXPECT_GE(fault_injection::recv_calls(), 2);
}

// A data send that fails is reported with the operation's label; the log
// still shows the values and the exchange still runs.
TEST_F(FaultTest, FailedDataSendIsReportedAndExchangeStillRuns) {
    const int value = 7;
    inject({.fail_send_call = 1, .fail_errno = EIO});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = in_background([&] { session.client->send_ints(&value, 1); });
    session.peer.write(Bytes{0x2A});
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    done.get();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "send ints: Input/output error\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server: sending 1 ints - 7 \nWaiting for ack...\nAck recieved.\nSending ack...\n");
}

// A connect interrupted by a signal goes on in the background: construction
// waits for it and carries on, instead of taking it as a failure.
TEST(ConnectFaultTest, InterruptedConnectStillConnects) {
    fault_injection::install({.interrupt_connect = true});
    ClientSession session(2);
    EXPECT_EQ(session.opening_byte, 1);
    fault_injection::clear();
}

// A peer that never answers leaves the client blocked, not spinning; when
// the peer finally closes, the wait ends.
TEST(StallTest, StalledPeerBlocksWithoutSpinningUntilItCloses) {
    ClientSession session;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = in_background([&] { session.client->send_string("abc"); });
    session.peer.read_exact(3);
    const double cpu_before = process_cpu_seconds();
    EXPECT_EQ(done.wait_for(2s), std::future_status::timeout);
    const double cpu_used = process_cpu_seconds() - cpu_before;
    EXPECT_LT(cpu_used, 0.02) << "the client used " << cpu_used << " s of CPU in 2 s of waiting";
    session.peer.close_connection();
    EXPECT_EQ(done.wait_for(1s), std::future_status::ready);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recv ack: connection closed by the server\n");
    EXPECT_TRUE(session.client->stream_lost());
}

}  // namespace
