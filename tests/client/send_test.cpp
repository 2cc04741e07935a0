// The acknowledged sends on the wire and in the log, against a scripted peer.
#include "support/client_session.h"
#include "support/element_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::memory_of;
using test_support::reversed_elements;

namespace {

const std::string exchange_log = "Waiting for ack...\nAck recieved.\nSending ack...\n";

struct SendCase {
    const char* name;
    int swap_bytes;
    std::function<void(Client&)> send;
    Bytes wire;
    std::string log;  // the operation's own line, before the exchange's lines
};

const std::vector<int> ints{1, -2};
const std::vector<float> floats{1.5f, -0.25f};
const std::vector<double> doubles{2.0, -1234.5678};
const std::vector<char> bytes{1, '\xFF', 0};

std::vector<SendCase> send_cases() {
    return {
        {"IntsNative", 0, [](Client& c) { c.send_ints(ints.data(), 2); }, memory_of(ints),
         "Server: sending 2 ints - 1 -2 \n"},
        {"IntsReversed", 1, [](Client& c) { c.send_ints(ints.data(), 2); }, reversed_elements(ints),
         "Server: sending 2 ints - 1 -2 \n"},
        {"FloatsNative", 0, [](Client& c) { c.send_floats(floats.data(), 2); }, memory_of(floats),
         "Server: sending 2 floats - 1.500 -0.250 \n"},
        {"FloatsReversed", 1, [](Client& c) { c.send_floats(floats.data(), 2); },
         reversed_elements(floats), "Server: sending 2 floats - 1.500 -0.250 \n"},
        {"DoublesNative", 0, [](Client& c) { c.send_doubles(doubles.data(), 2); },
         memory_of(doubles), "Server: sending 2 doubles - 2.000 -1234.568 \n"},
        {"DoublesReversed", 1, [](Client& c) { c.send_doubles(doubles.data(), 2); },
         reversed_elements(doubles), "Server: sending 2 doubles - 2.000 -1234.568 \n"},
        {"BytesNeverReversed", 1, [](Client& c) { c.send_bytes(bytes.data(), 3); },
         Bytes{1, 0xFF, 0}, "Server: sending 3 bytes - 1 255 0 \n"},
        {"StringNeverReversed", 1, [](Client& c) { c.send_string("abc"); }, Bytes{'a', 'b', 'c'},
         "Server: sending string 'abc' , strlen=3\n"},
        {"ZeroInts", 0, [](Client& c) { c.send_ints(ints.data(), 0); }, Bytes{},
         "Server: sending 0 ints - \n"},
        {"EmptyString", 0, [](Client& c) { c.send_string(""); }, Bytes{},
         "Server: sending string '' , strlen=0\n"},
    };
}

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendTest : public testing::TestWithParam<SendCase> {};

// The payload is exactly the elements' bytes; after it the client waits in
// silence for the peer's byte, answers with exactly one 0x2A and logs the
// operation's line and the exchange.
TEST_P(SendTest, PayloadThenExchange) {
    const SendCase& c = GetParam();
    ClientSession session;
    session.client->swap_bytes = c.swap_bytes;

    testing::internal::CaptureStdout();
    auto done = in_background([&] { c.send(*session.client); });
    EXPECT_EQ(session.peer.read_exact(c.wire.size()), c.wire);
    EXPECT_TRUE(session.peer.quiet_for(100ms)) << "client sent more before the peer's byte";
    session.peer.write(Bytes{0x2A});
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    done.get();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log + exchange_log);
    EXPECT_TRUE(session.peer.quiet_for(20ms));
}

INSTANTIATE_TEST_SUITE_P(Sends, SendTest, testing::ValuesIn(send_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendTest, ReversedSendLeavesCallerArrayUnchanged) {
    ClientSession session;
    session.client->swap_bytes = 1;
    const std::vector<double> original{1.0, 2.0, 3.0};
    std::vector<double> values = original;
    auto done = in_background([&] { session.client->send_doubles(values.data(), 3); });
    EXPECT_EQ(session.peer.take_transfer(24).payload, reversed_elements(original));
    done.get();
    EXPECT_EQ(values, original);
}

// 200,000 ints take 800,000 bytes, more than the client's staging area: they
// still go out as one transfer, every element reversed, closed by one exchange.
TEST(SendTest, ReversedSendLargerThanTransferBuffer) {
    ClientSession session;
    session.client->swap_bytes = 1;
    std::vector<int> values(200000);
    std::iota(values.begin(), values.end(), -1000);
    const std::string log_start = "Server: sending 200000 ints - -1000 -999 ";

    testing::internal::CaptureStdout();
    auto done = in_background([&] { session.client->send_ints(values.data(), 200000); });
    const auto received = session.peer.take_transfer(values.size() * sizeof(int));
    done.get();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(received.payload, reversed_elements(values));
    EXPECT_EQ(received.client_ack, 0x2A);
    EXPECT_EQ(log.substr(0, log_start.size()), log_start);
    EXPECT_TRUE(session.peer.quiet_for(20ms));
}

TEST(SendTest, NegativeCountIsRefusedWithoutExchange) {
    ClientSession session;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    session.client->send_doubles(nullptr, -3);
    session.client->send_bytes(nullptr, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "send doubles: negative count -3, nothing sent\n"
              "send bytes: negative count -1, nothing sent\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(session.peer.quiet_for(50ms));
}

// A server that has gone away makes a send fail with an error line, not
// end the process with SIGPIPE.
TEST(SendTest, VanishedServerGivesBrokenPipeNotASignal) {
    ClientSession session;
    session.peer.close_connection();
    std::this_thread::sleep_for(20ms);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The first byte reaches a closed socket, whose answer is a reset; the
    // next send then meets the broken pipe.
    session.client->send_ack();
    std::this_thread::sleep_for(50ms);
    session.client->send_string("abc");
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.substr(0, 18), "send: Broken pipe\n") << errors;
    EXPECT_TRUE(session.client->stream_lost());
}

// Any byte value ends the wait, and exactly one byte is taken: a second
// byte that arrived with it stays for the next receive.
TEST(AckTest, AnyValueTakenAsExactlyOneByte) {
    ClientSession session;
    session.peer.write(Bytes{0x00, 0x99});
    session.client->recv_ack();
    session.client->recv_ack();
    EXPECT_FALSE(session.client->stream_lost());
    auto third = in_background([&] { session.client->recv_ack(); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "a third byte was invented";
    session.peer.write(Bytes{0x7F});
    third.get();
}

// A stream that ends while the client waits ends the wait; the client
// remembers the loss and later stream operations return at once.
TEST(AckTest, EndOfStreamEndsTheWaitAndMarksTheStreamLost) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        ClientSession session;
        testing::internal::CaptureStderr();
        auto done = in_background([&] { session.client->send_string("abc"); });
        session.peer.read_exact(3);
        session.peer.close_connection(reset);
        ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(session.client->stream_lost());

        testing::internal::CaptureStdout();
        session.client->send_ints(ints.data(), 2);
        session.client->recv_ack();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  reset ? "recv ack: Connection reset by peer\n"
                        : "recv ack: connection closed by the server\n");
    }
}

}  // namespace
