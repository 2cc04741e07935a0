// pathrelay end to end: the whole program against the reference receiver and
// against a scripted peer on the fixed ports. PATHRELAY_COMMAND names the
// program (with its emulator for a cross build), RELAY_RECEIVER the receiver.
#include "support/child_process.h"
#include "support/test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ChildProcess;
using test_support::native_bytes;
using test_support::TestPeer;

namespace {

constexpr int stream_port = 7010;
constexpr int datagram_port = 7022;
const std::string first_path = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
const std::string second_path = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";
const std::string construction_line =
    "Server: opening socket to 127.0.0.1 on port = 7010, datagrams on port = 7022\n";
const std::string lost_line = "pathrelay: the server went away; the report is incomplete\n";

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

std::vector<std::string> pathrelay_command() {
    return test_support::split_command(from_environment("PATHRELAY_COMMAND"));
}

ChildProcess run_pathrelay(std::vector<std::string> arguments = {}, bool merge_error = false,
                           std::vector<int> closed_descriptors = {}) {
    std::vector<std::string> argv = pathrelay_command();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The program must not need a large stack.
    return ChildProcess(argv, {.stack_limit = 256 * 1024,
                               .merge_error_into_output = merge_error,
                               .closed_descriptors = std::move(closed_descriptors)});
}

// The 25 transfers of a run, in order.
std::vector<Bytes> report_transfers() {
    std::vector<Bytes> transfers;
    for (int round = 0; round < 5; ++round) {
        transfers.push_back(native_bytes(5));
        transfers.push_back(native_bytes(64));
        transfers.emplace_back(first_path.begin(), first_path.end());
        transfers.push_back(native_bytes(62));
        transfers.emplace_back(second_path.begin(), second_path.end());
    }
    return transfers;
}

std::string expected_transcript() {
    const std::string exchange = "Waiting for ack...\nAck recieved.\nSending ack...\n";
    std::string log = construction_line;
    for (int round = 0; round < 5; ++round) {
        log += "Server: sending 1 ints - 5 \n" + exchange;
        log += "strlen(stardata)=64 Server: sending 1 ints - 64 \n" + exchange;
        log += "Server: sending string '" + first_path + "' , strlen=64\n" + exchange;
        log += "strlen(stardata2)=62 Server: sending 1 ints - 62 \n" + exchange;
        log += "Server: sending string '" + second_path + "' , strlen=62\n" + exchange;
    }
    return log;
}

TEST(DriverTest, CompleteRunAgainstTheReferenceReceiver) {
    ChildProcess receiver({from_environment("RELAY_RECEIVER"), "--once"});
    ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.err();

    ChildProcess client = run_pathrelay({"arguments", "--are", "ignored"});
    const auto client_end = client.wait(30s);
    const auto receiver_end = receiver.wait(5s);

    EXPECT_EQ(client_end.exit_code, 0) << client.err();
    EXPECT_EQ(client.out(), expected_transcript());
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(receiver_end.exit_code, 0) << receiver.err();
    EXPECT_NE(receiver.out().find("opening byte: 1\n"), std::string::npos) << receiver.out();
    EXPECT_NE(receiver.out().find("summary: 5 rounds, 25 transfers, client acknowledgements all "
                                  "0x2A, closed cleanly\n"),
              std::string::npos)
        << receiver.out();
}

// Plays the server of one whole run and checks it byte for byte: the opening
// byte, then each transfer's payload, followed by nothing until the peer's
// byte (of any value), then exactly one 0x2A; after the last transfer the
// stream is closed. `after_first` runs once the first transfer is done.
void serve_report(
    TestPeer& peer, const std::function<void()>& after_first = [] {}) {
    peer.accept();
    EXPECT_EQ(peer.read_exact(1), Bytes{1});
    const std::array<std::uint8_t, 3> peer_acks{0x2A, 0x00, 0xFF};
    int index = 0;
    for (const Bytes& transfer : report_transfers()) {
        SCOPED_TRACE("transfer " + std::to_string(index));
        EXPECT_EQ(peer.read_exact(transfer.size()), transfer);
        EXPECT_TRUE(peer.quiet_for(5ms));
        peer.write(Bytes{peer_acks[index++ % peer_acks.size()]});
        EXPECT_EQ(peer.read_exact(1), Bytes{0x2A});
        if (index == 1) after_first();
    }
    EXPECT_TRUE(peer.closed_by_client(10s));
}

TEST(DriverTest, StreamCarriesTheOpeningByteAndTwentyFiveTransfers) {
    TestPeer peer(stream_port);
    ChildProcess client = run_pathrelay();
    serve_report(peer);
    const auto end = client.wait(10s);
    EXPECT_EQ(end.exit_code, 0) << client.err();
    EXPECT_EQ(client.out(), expected_transcript());
}

TEST(DriverTest, NothingListeningEndsWithConnectError) {
    ChildProcess client = run_pathrelay();
    const auto end = client.wait(10s);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(client.out(), construction_line);
    EXPECT_EQ(client.err(), "connect new_fd: Connection refused\n");
}

// The stream is connected before the bind fails, so the server sees a
// connection that opens and closes without a single byte.
TEST(DriverTest, DatagramPortTakenEndsWithBindError) {
    const test_support::Socket taken =
        test_support::bind_socket(SOCK_DGRAM, "0.0.0.0", datagram_port);

    TestPeer peer(stream_port);
    ChildProcess client = run_pathrelay();
    peer.accept();
    EXPECT_TRUE(peer.closed_by_client(10s));
    const auto end = client.wait(10s);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(client.out(), construction_line);
    EXPECT_EQ(client.err(), "bind datagram socket: Address already in use\n");
}

struct Departure {
    const char* name;
    int complete_transfers;   // transfers acknowledged before the server leaves
    bool inside_the_payload;  // leaves halfway through the next payload
    bool reset;
};

void PrintTo(const Departure& d, std::ostream* os) { *os << d.name; }

class ServerLeavesTest : public testing::TestWithParam<Departure> {};

// The server closes or resets the connection partway: the run ends by
// itself, promptly and without a signal, with status 1 and the reason on
// standard error.
TEST_P(ServerLeavesTest, RunEndsPromptlyWithStatusOne) {
    const Departure& departure = GetParam();
    const std::vector<Bytes> transfers = report_transfers();
    TestPeer peer(stream_port);
    ChildProcess client = run_pathrelay();
    peer.accept();
    ASSERT_EQ(peer.read_exact(1), Bytes{1});
    for (int i = 0; i < departure.complete_transfers; ++i) peer.take_transfer(transfers[i].size());
    const Bytes& next = transfers[departure.complete_transfers];
    peer.read_exact(departure.inside_the_payload ? next.size() / 2 : next.size());

    const auto left_at = std::chrono::steady_clock::now();
    peer.close_connection(departure.reset);
    const auto end = client.wait(10s);
    const auto took = std::chrono::steady_clock::now() - left_at;

    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_LT(took, 1s);
    EXPECT_NE(client.err().find("recv ack: "), std::string::npos) << client.err();
    ASSERT_GE(client.err().size(), lost_line.size());
    EXPECT_EQ(client.err().substr(client.err().size() - lost_line.size()), lost_line);
}

// Standard output is line-buffered: read through one pipe, the error lines
// stand where they happened, after the log line of the wait they ended.
TEST(DriverTest, LogKeepsItsOrderWithTheErrorLines) {
    TestPeer peer(stream_port);
    ChildProcess client = run_pathrelay({}, true);
    peer.accept();
    peer.read_exact(1 + 4);
    ASSERT_TRUE(client.wait_for_output("Waiting for ack...\n")) << client.out();
    peer.close_connection();
    const auto end = client.wait(10s);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(client.out(), construction_line +
                                "Server: sending 1 ints - 5 \nWaiting for ack...\n" +
                                "recv ack: connection closed by the server\n" + lost_line);
}

struct ClosedDescriptors {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedDescriptors& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptorsTest : public testing::TestWithParam<ClosedDescriptors> {};

// Started with standard descriptors closed (pathrelay >&-), the program's
// sockets must not take their numbers: a log line written to descriptor 1
// would go into the stream. The server gets exactly the report, and the run
// ends as a complete one.
TEST_P(ClosedDescriptorsTest, ServerGetsExactlyTheReport) {
    const std::vector<int>& closed = GetParam().closed;
    TestPeer peer(stream_port);
    ChildProcess client = run_pathrelay({}, false, closed);
    serve_report(peer);
    const auto end = client.wait(10s);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exit_code, 0) << client.err();
    const bool output_open = std::find(closed.begin(), closed.end(), 1) == closed.end();
    if (output_open) {
        EXPECT_EQ(client.out(), expected_transcript());
    }
    EXPECT_EQ(client.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptorsTest,
                         testing::Values(ClosedDescriptors{"Input", {0}},
                                         ClosedDescriptors{"Output", {1}},
                                         ClosedDescriptors{"Error", {2}},
                                         ClosedDescriptors{"InputAndOutput", {0, 1}},
                                         ClosedDescriptors{"AllThree", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// pathrelay | head -1: the log's reader goes away after the first line. The
// run goes on to the end and says by its status that the report is complete;
// the failed log writes end nothing.
TEST(DriverTest, RunCompletesWhenTheLogReaderGoesAway) {
    std::vector<std::string> argv = {
        "bash", "-c", "\"$@\" | { head -n 1; echo 'log reader gone'; }; exit ${PIPESTATUS[0]}",
        "bash"};
    const std::vector<std::string> command = pathrelay_command();
    argv.insert(argv.end(), command.begin(), command.end());
    TestPeer peer(stream_port);
    ChildProcess pipeline(argv);
    // Every transfer after the first writes log lines to a pipe nobody reads.
    serve_report(peer, [&] { EXPECT_TRUE(pipeline.wait_for_output("log reader gone\n")); });
    const auto end = pipeline.wait(10s);
    EXPECT_EQ(end.exit_code, 0) << "pathrelay's status; standard error: " << pipeline.err();
    EXPECT_EQ(pipeline.out(), construction_line + "log reader gone\n");
    EXPECT_EQ(pipeline.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Departures, ServerLeavesTest,
                         testing::Values(Departure{"BeforeTheFirstAck", 0, false, false},
                                         Departure{"ResetInTheMiddle", 12, false, true},
                                         Departure{"BeforeTheLastAck", 24, false, false},
                                         Departure{"InsideAPath", 7, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
