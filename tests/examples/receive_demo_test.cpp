// The receive example against the reference receiver, on the fixed ports.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using test_support::ChildProcess;

namespace {

// Lets the receiver send ints, doubles and a string to the receive example, then echo its
// datagram, and compares everything the example prints.
TEST(ReceiveDemoTest, TakesTheReceiversTransfersAndItsDatagramEcho) {
    // The transfers go out in the order of these options, which the expected output follows.
    ChildProcess receiver({RELAY_RECEIVER, "--once", "--send-ints", "1,2,3", "--send-doubles",
                           "1.5,-2.25", "--send-string", "hello", "--echo-datagrams"});
    ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.err();

    ChildProcess demo({RECEIVE_DEMO});
    const auto demo_end = demo.wait(10s);
    const auto receiver_end = receiver.wait(5s);

    const std::string exchange = "Sending ack...\nWaiting for ack...\nAck recieved.\n";
    // The newline after hello is the terminator the receiver adds to a string and the example
    // keeps. The datagram 112 105 110 103 is "ping" in ASCII, and must come back unchanged.
    EXPECT_EQ(demo.out(),
              "Server: opening socket to 127.0.0.1 on port = 7010, datagrams on port = 7022\n"
              "Server: received 3 ints - 1 2 3 \n" +
                  exchange + "Server: received 2 doubles - 1.500000e+00 -2.250000e+00 \n" +
                  exchange + "Server: received 'hello\n'\n" + exchange +
                  "Server: sending datagram of 4 bytes - 112 105 110 103 \n"
                  "Server: received datagram of 4 bytes - 112 105 110 103 \n");
    EXPECT_EQ(demo.err(), "");
    EXPECT_EQ(demo_end.exit_code, 0);
    EXPECT_EQ(receiver_end.exit_code, 0) << receiver.err();
}

}  // namespace
