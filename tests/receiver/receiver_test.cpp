// relay-receiver as a process, driven by a scripted raw-socket client on an
// ephemeral port.
#include "pathrelay_version.h"
#include "support/child_process.h"
#include "support/exact_json_strings.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "receiver/receiver_harness.h"

namespace {

using namespace receiver_test;

// --- The five rounds of a pathrelay run, in either byte order -------------

class FiveRounds : public testing::TestWithParam<bool> {};

TEST_P(FiveRounds, ReportsEveryRoundAndEndsCleanly) {
    bool swap = GetParam();
    // --port 0 lets the system choose a port, so tests can run side by side without meeting on
    // one.
    Receiver receiver(swap ? std::vector<std::string>{"--port", "0", "--once", "--swap"}
                           : std::vector<std::string>{"--port", "0", "--once"});
    std::uint16_t port = receiver.port();
    Socket peer = connect_to(port);
    peer.send_all({1});

    // Nothing comes before a transfer is complete, and after the receiver's
    // byte nothing more comes until the client has answered.
    Bytes code = int_bytes(5, swap);
    // Three of the four bytes of the code. The receiver must not acknowledge before the fourth.
    peer.send_all(prefix(code, 3));
    EXPECT_TRUE(quiet_for(peer, 100ms));
    peer.send_all({code[3]});
    EXPECT_EQ(peer.receive_up_to(1, time_limit).size(), 1u);
    EXPECT_TRUE(quiet_for(peer, 100ms));
    peer.send_all({ack});

    for (int round = 0; round < 5; ++round) {
        // The first round's code has already been sent above, byte by byte, so round 0 starts with
        // the first length.
        if (round > 0) send_transfer(peer, int_bytes(5, swap));
        send_transfer(peer, int_bytes(64, swap));
        send_transfer(peer, text_bytes(first_path));
        send_transfer(peer, int_bytes(62, swap));
        send_transfer(peer, text_bytes(second_path));
    }
    // Ends only the sending direction. The socket can still read, which is how the next line sees
    // the receiver close.
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));

    EXPECT_EQ(receiver.exit_status(), 0);
    std::string expected = "relay-receiver: listening on 127.0.0.1:" + std::to_string(port) +
                           "\n[1] connection from 127.0.0.1:" + std::to_string(peer.port()) +
                           "\n[1] opening byte: 1\n";
    // The report shows values, not wire bytes, so the same text is expected in both byte orders.
    for (int round = 1; round <= 5; ++round) {
        expected += "[1] round " + std::to_string(round) + ": " + round_text + "\n";
    }
    // Five rounds of five transfers make the 25.
    expected +=
        "[1] summary: 5 rounds, 25 transfers, client acknowledgements all 0x2A, closed cleanly\n";
    EXPECT_EQ(receiver.out(), expected);
    EXPECT_EQ(receiver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, FiveRounds, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "swap" : "native"; });

// --- A client that sends ahead of the exchange -------------------------
//
// Its acknowledgements do not depend on the receiver's, so a client may
// send a whole run before it reads a byte: the receiver takes what comes
// past the transfer in hand for the ones after it, however the bytes are
// cut and however many wait at once.

struct SentAhead {
    const char* name;
    std::size_t piece;  // bytes a send, 0 for the whole run in one
};

class SentAheadTest : public testing::TestWithParam<SentAhead> {};

TEST_P(SentAheadTest, EveryRoundIsReportedAndEveryAcknowledgementSent) {
    Receiver receiver({"--port", "0", "--once"});
    Socket peer = connect_to(receiver.port());
    Bytes run{1};
    int transfers = 0;
    for (int round = 0; round < 5; ++round) {
        for (const Bytes& payload : {int_bytes(5), int_bytes(64), text_bytes(first_path),
                                     int_bytes(62), text_bytes(second_path)}) {
            run.insert(run.end(), payload.begin(), payload.end());
            run.push_back(ack);
            ++transfers;
        }
    }
    const std::size_t piece = GetParam().piece == 0 ? run.size() : GetParam().piece;
    for (std::size_t at = 0; at < run.size(); at += piece) {
        peer.send_all(Bytes(run.begin() + static_cast<long>(at),
                            run.begin() + static_cast<long>(std::min(run.size(), at + piece))));
    }
    peer.end_sending();
    EXPECT_EQ(peer.receive_up_to(static_cast<std::size_t>(transfers), time_limit),
              Bytes(static_cast<std::size_t>(transfers), ack));
    EXPECT_TRUE(closed_without_bytes(peer));

    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string out = receiver.out();
    for (int round = 1; round <= 5; ++round) {
        EXPECT_NE(out.find("[1] round " + std::to_string(round) + ": " + round_text + "\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("[1] summary: 5 rounds, 25 transfers, client acknowledgements all 0x2A, "
                       "closed cleanly\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(receiver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Cuts, SentAheadTest,
                         testing::Values(SentAhead{"whole_run", 0}, SentAhead{"byte_by_byte", 1},
                                         SentAhead{"pieces_of_3", 3},
                                         SentAhead{"pieces_of_300", 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- How a connection ends: cleanly at a round boundary, or with an error --

struct Ending {
    const char* name;
    std::vector<Step> script;  // after which the client stops sending
    int status;                // of the receiver, with --once
    // Written without the program's name and connection number, which the test puts in front.
    std::string error;         // its error line, "" for none
    std::string summary;       // its summary line
};

class Endings : public testing::TestWithParam<Ending> {};

TEST_P(Endings, EndsTheConnectionAsExpected) {
    const Ending& ending = GetParam();
    // Written as --opt=value, and abbreviated.
    Receiver receiver({"--port=0", "--on"});
    Socket peer = connect_to(receiver.port());
    run_script(peer, ending.script);
    peer.end_sending();
    // A failing connection is closed without an acknowledgement.
    EXPECT_TRUE(closed_without_bytes(peer));

    EXPECT_EQ(receiver.exit_status(), ending.status);
    EXPECT_EQ(receiver.err(),
              ending.error.empty() ? "" : "relay-receiver: error: [1] " + ending.error + "\n");
    std::string out = receiver.out();
    // The newlines at both ends make this match a whole line and not just the beginning of a
    // longer one.
    EXPECT_NE(out.find("\n[1] summary: " + ending.summary + "\n"), std::string::npos) << out;
}

// A transfer counts once the client's acknowledgement has arrived. A receiver that has taken the
// code and sent its own byte therefore still reports 0 transfers.
const std::string failed_after_none =
    "0 rounds, 0 transfers, no client acknowledgements, connection failed";

// A connection is clean when it ends after the opening byte or after a whole round, and failed
// anywhere else. An odd client acknowledgement is reported but is no failure, and an empty path
// still has its transfer, so that round counts five too. The path limit is 1048576 bytes, and
// 1048577 is refused as soon as the length is read, before any path byte. Bytes the receiver turns
// down are sent raw, because no acknowledgement follows them.
INSTANTIATE_TEST_SUITE_P(
    Table, Endings,
    testing::Values(
        Ending{"close_after_opening_byte",
               {raw({1})},
               0,
               "",
               "0 rounds, 0 transfers, no client acknowledgements, closed cleanly"},
        Ending{"close_after_a_round", opening_and_round(), 0, "",
               "1 round, 5 transfers, client acknowledgements all 0x2A, closed cleanly"},
        Ending{
            "odd_client_ack_and_empty_path",
            {raw({0}), transfer(int_bytes(7)), transfer(int_bytes(3)),
             transfer(text_bytes("abc"), 0x00), transfer(int_bytes(0)), transfer({})},
            0,
            "",
            "1 round, 5 transfers, client acknowledgements: 1 not 0x2A (first 0x00, transfer 3), "
            "closed cleanly"},
        Ending{"no_opening_byte",
               {},
               1,
               "opening byte: stream ended after 0 of 1 bytes",
               failed_after_none},
        Ending{"opening_byte_not_0_or_1",
               {raw({2})},
               1,
               "opening byte: 2 is neither 0 nor 1",
               failed_after_none},
        Ending{"negative_length",
               {raw({1}), transfer(int_bytes(5)), raw(int_bytes(-1))},
               1,
               "round 1, first path length: -1 is negative",
               "0 rounds, 1 transfer, client acknowledgements all 0x2A, connection failed"},
        Ending{"length_over_1_MiB",
               {raw({1}), transfer(int_bytes(5)), transfer(int_bytes(3)),
                transfer(text_bytes("abc")), raw(int_bytes(1048577))},
               1,
               "round 1, second path length: 1048577 is over the limit of 1048576 bytes",
               "0 rounds, 3 transfers, client acknowledgements all 0x2A, connection failed"},
        Ending{"ends_inside_the_code",
               {raw({1}), raw({5, 0})},
               1,
               "round 1, code: stream ended after 2 of 4 bytes",
               failed_after_none},
        Ending{"ends_after_a_length",
               {raw({1}), transfer(int_bytes(5)), transfer(int_bytes(64))},
               1,
               "round 1, first path: stream ended after 0 of 64 bytes",
               "0 rounds, 2 transfers, client acknowledgements all 0x2A, connection failed"},
        Ending{"ends_inside_a_path",
               {raw({1}), transfer(int_bytes(5)), transfer(int_bytes(64)),
                raw(prefix(text_bytes(first_path), 10))},
               1,
               "round 1, first path: stream ended after 10 of 64 bytes",
               "0 rounds, 2 transfers, client acknowledgements all 0x2A, connection failed"},
        Ending{"ends_before_the_client_ack",
               {raw({1}), unanswered(int_bytes(5))},
               1,
               "round 1, code: stream ended before the client's acknowledgement",
               failed_after_none},
        Ending{"ends_inside_the_second_round", with(opening_and_round(), {raw({5})}), 1,
               "round 2, code: stream ended after 1 of 4 bytes",
               "1 round, 5 transfers, client acknowledgements all 0x2A, connection failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Without --once the receiver goes on serving until it is stopped -------

struct Serving {
    const char* name;
    std::vector<Step> first;  // the first connection's script
    int status;               // after the second, good, connection and SIGTERM: a server's clients'
                              // failures are theirs, not the receiver's
};

class KeepsServing : public testing::TestWithParam<Serving> {};

TEST_P(KeepsServing, ServesTheNextConnectionAndReportsThemAllAtTheEnd) {
    // No --once, so one process has to serve both connections below.
    Receiver receiver({"--port", "0"});
    std::uint16_t port = receiver.port();
    {
        Socket peer = connect_to(port);
        run_script(peer, GetParam().first);
        peer.end_sending();
        EXPECT_TRUE(closed_without_bytes(peer));
    }
    {
        Socket peer = connect_to(port);
        // The second client always behaves well. Whatever the first one did must not reach into
        // this connection.
        run_script(peer, opening_and_round());
        peer.end_sending();
        EXPECT_TRUE(closed_without_bytes(peer));
    }
    // Both summaries must be there before the signal, because a stop cuts off connections that are
    // still open and that would change the exit status.
    ASSERT_TRUE(receiver.wait_for_output("summary: ", 2)) << receiver.out();
    receiver.signal(SIGTERM);
    // One failed connection is enough for status 1, even when a good one comes after it.
    EXPECT_EQ(receiver.exit_status(), GetParam().status);
    const std::string& out = receiver.out();
    // Connections are numbered in the order they are accepted, so the good one is number 2.
    EXPECT_NE(out.find("[2] round 1: " + round_text + "\n[2] summary: 1 round, 5 transfers"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("relay-receiver: stopped\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeepsServing,
    testing::Values(Serving{"after_a_failed_connection",
                            {raw({1}), transfer(int_bytes(5)), raw(int_bytes(-1))},
                            0},
                    Serving{"after_a_clean_connection", opening_and_round(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Sending typed data to the client --------------------------------------

struct Sending {
    const char* name;
    std::vector<std::string> args;
    std::vector<Bytes> transfers;  // each payload, in order, as on the wire
    std::string line;              // one of the report's "sent" lines
};

class SendMode : public testing::TestWithParam<Sending> {};

TEST_P(SendMode, SendsEachTransferAndKeepsTheSenderSideOfTheExchange) {
    const Sending& sending = GetParam();
    std::vector<std::string> args{"--port", "0", "--once"};
    args.insert(args.end(), sending.args.begin(), sending.args.end());
    Receiver receiver(args);
    Socket peer = connect_to(receiver.port());
    peer.send_all({1});
    for (const Bytes& payload : sending.transfers) {
        // An empty list has a payload of 0 bytes and nothing to read here, but the two
        // acknowledgements are exchanged all the same.
        EXPECT_EQ(peer.receive_up_to(payload.size(), time_limit), payload);
        // The receiver waits for the client's byte before it sends its own.
        EXPECT_TRUE(quiet_for(peer, 50ms));
        peer.send_all({ack});
        EXPECT_EQ(peer.receive_up_to(1, time_limit), Bytes{ack});
    }
    // After its last transfer the receiver sends nothing more and waits for the client, which here
    // ends without starting a round. That is a clean end, with 0 rounds.
    EXPECT_TRUE(quiet_for(peer, 50ms));
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));

    EXPECT_EQ(receiver.exit_status(), 0) << receiver.err();
    const std::string& out = receiver.out();
    EXPECT_NE(out.find("\n[1] sent " + sending.line + "\n"), std::string::npos) << out;
    std::string count = std::to_string(sending.transfers.size());
    // Stops at "transfer" without an s, so that it fits both "1 transfer" and "3 transfers".
    EXPECT_NE(out.find("summary: 0 rounds, " + count + " transfer"), std::string::npos) << out;
}

// Swapping reverses the bytes within one element and leaves the order of elements alone, so 1 goes
// out as 0, 0, 0, 1 where the native order is 1, 0, 0, 0. Single bytes have nothing to reverse. A
// string ends with a newline, which is 10, unless --terminator names another byte. The last case
// mixes three kinds to show that they are sent in the order of the command line.
INSTANTIATE_TEST_SUITE_P(
    Table, SendMode,
    testing::Values(
        Sending{"ints",
                {"--send-ints", "1,-2"},
                {wire_bytes<std::int32_t>({1, -2}, false)},
                "2 ints: 1 -2"},
        Sending{"ints_swapped", {"--swap", "--send-ints", "1"}, {Bytes{0, 0, 0, 1}}, "1 ints: 1"},
        Sending{"floats",
                {"--send-floats", "1.5,2"},
                {wire_bytes<float>({1.5f, 2.0f}, false)},
                "2 floats: 1.5 2"},
        Sending{"floats_swapped",
                {"--send-floats", "1.5", "--swap"},
                {wire_bytes<float>({1.5f}, true)},
                "1 floats: 1.5"},
        Sending{"doubles",
                {"--send-doubles", "1.5,2.5"},
                {wire_bytes<double>({1.5, 2.5}, false)},
                "2 doubles: 1.5 2.5"},
        Sending{"doubles_swapped",
                {"--swap", "--send-doubles", "1.5,2.5"},
                {wire_bytes<double>({1.5, 2.5}, true)},
                "2 doubles: 1.5 2.5"},
        Sending{"bytes_never_swapped",
                {"--swap", "--send-bytes", "0,255"},
                {Bytes{0, 255}},
                "2 bytes: 0 255"},
        Sending{"string_with_newline",
                {"--send-string", "abc"},
                {text_bytes("abc\n")},
                "string \"abc\" + terminator 10"},
        Sending{"string_with_terminator",
                {"--send-string", "hi", "--terminator", "0"},
                {Bytes{'h', 'i', 0}},
                "string \"hi\" + terminator 0"},
        Sending{"empty_list", {"--send-ints", ""}, {Bytes{}}, "0 ints"},
        Sending{"in_command_line_order",
                {"--send-string", "x", "--send-ints", "7", "--send-bytes", "9"},
                {text_bytes("x\n"), int_bytes(7), Bytes{9}},
                "1 ints: 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Datagram echo ----------------------------------------------------------

TEST(DatagramEcho, SendsEachDatagramBackToTheClientsDatagramPort) {
    Socket client_port = bind_socket(SOCK_DGRAM, "127.0.0.1");  // where the client takes datagrams
    Socket client_send = bind_socket(SOCK_DGRAM, "127.0.0.1");  // where it sends them from
    // The echo goes to the port named here and not back to the sender's, which is why the client
    // has two sockets.
    Receiver receiver({"--port", "0", "--once", "--echo-datagrams", "--datagram-port",
                       std::to_string(client_port.port())});
    // One port number serves both kinds of traffic: datagrams are sent to it, and the stream
    // connection below uses it too.
    std::uint16_t port = receiver.port();

    // An empty datagram is a real one and has to come back as well. The last one holds bytes that
    // are no text.
    for (const Bytes& datagram : {text_bytes("abc"), Bytes{}, Bytes{0, 255, 10}}) {
        client_send.send_to(port, datagram);
        const auto echoed = client_port.receive_datagram(time_limit);
        // The test must stop here when nothing came back, because the next lines read through the
        // optional.
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->bytes, datagram);
        EXPECT_EQ(echoed->port, port);
    }

    // Datagrams do not count as the one connection of --once. It takes a stream connection, opened
    // and ended, to let the process finish.
    Socket peer = connect_to(port);
    peer.send_all({1});
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));
    EXPECT_EQ(receiver.exit_status(), 0);
    // The line names two different ports: the one the datagram came from and the one its echo went
    // to.
    std::string echo_line =
        "datagram from 127.0.0.1:" + std::to_string(client_send.port()) +
        ": 3 bytes \"abc\", echoed to 127.0.0.1:" + std::to_string(client_port.port()) + "\n";
    EXPECT_NE(receiver.out().find(echo_line), std::string::npos) << receiver.out();
}

// Another socket of the machine cannot take over the receiver's UDP port,
// whichever sharing option it sets: those need the receiver to set them too.
class PortSharing : public testing::TestWithParam<int> {};

TEST_P(PortSharing, ASecondSocketCannotBindTheUdpPortAndEchoesGoOn) {
    Socket client_port = bind_socket(SOCK_DGRAM, "127.0.0.1");
    Socket client_send = bind_socket(SOCK_DGRAM, "127.0.0.1");
    Receiver receiver(
        {"--port", "0", "--echo-datagrams", "--datagram-port", std::to_string(client_port.port())});
    const std::uint16_t port = receiver.port();

    Socket intruder(::socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    ASSERT_EQ(::setsockopt(intruder.fd(), SOL_SOCKET, GetParam(), &on, sizeof on), 0);
    const sockaddr_in at = test_support::ipv4("127.0.0.1", port);
    errno = 0;
    EXPECT_EQ(::bind(intruder.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at), -1);
    EXPECT_EQ(errno, EADDRINUSE);

    client_send.send_to(port, text_bytes("mine"));
    const auto echoed = client_port.receive_datagram(time_limit);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->bytes, text_bytes("mine"));
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, PortSharing, testing::Values(SO_REUSEADDR, SO_REUSEPORT),
                         [](const auto& info) {
                             return info.param == SO_REUSEADDR ? "reuse_address" : "reuse_port";
                         });

TEST(DatagramEcho, ADatagramFromTheReceiversOwnPortIsNeverEchoed) {
    // 127.0.0.2 is the sender's host: there a socket may take the receiver's
    // port number, as a receiver of its own would.
    Socket client_port = bind_socket(SOCK_DGRAM, "127.0.0.2");
    Receiver receiver(
        {"--port", "0", "--echo-datagrams", "--datagram-port", std::to_string(client_port.port())});
    const std::uint16_t port = receiver.port();
    Socket other_receiver = bind_socket(SOCK_DGRAM, "127.0.0.2", port);
    Socket client_send = bind_socket(SOCK_DGRAM, "127.0.0.2");

    other_receiver.send_to(port, text_bytes("loop"));
    client_send.send_to(port, text_bytes("fine"));
    // The client's datagram comes back; the other receiver's never does.
    const auto first = client_port.receive_datagram(time_limit);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, text_bytes("fine"));
    EXPECT_FALSE(client_port.receive_datagram(200ms));
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string line = "datagram from 127.0.0.2:" + std::to_string(port) +
                             ": 4 bytes \"loop\", not echoed: it comes from the receiver's own "
                             "port\n";
    EXPECT_NE(receiver.out().find(line), std::string::npos) << receiver.out();
}

// --- Echoes per sender, and the count of those held back -------------------

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The count from a line that ends in `before` + number + `after`.
int held_back_in(const std::string& out, const std::string& before, const std::string& after) {
    int total = 0;
    for (auto at = out.find(before); at != std::string::npos; at = out.find(before, at + 1)) {
        const auto number = at + before.size();
        total += std::stoi(out.substr(number));
        EXPECT_EQ(out.substr(out.find_first_not_of("0123456789", number), after.size()), after);
    }
    return total;
}

struct HeldBackForm {
    const char* name;
    std::vector<std::string> args;
    std::string echoed;  // in each echoed datagram's line
    std::string before;  // the held-back line, up to its count
    std::string after;   // and after it
};

class EchoRate : public testing::TestWithParam<HeldBackForm> {};

TEST_P(EchoRate, ABurstBeyondTheRateIsEchoedUpToItAndTheRestCountedOnce) {
    Socket client_port = bind_socket(SOCK_DGRAM, "127.0.0.1");
    Socket client_send = bind_socket(SOCK_DGRAM, "127.0.0.1");
    std::vector<std::string> args{"--port",
                                  "0",
                                  "--echo-datagrams",
                                  "--datagram-port",
                                  std::to_string(client_port.port()),
                                  "--echo-rate",
                                  "2/3"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Receiver receiver(args);
    const std::uint16_t port = receiver.port();

    constexpr int sent = 60;
    for (int i = 0; i < sent; ++i) client_send.send_to(port, text_bytes("x"));
    int echoes = 0;
    while (client_port.receive_datagram(300ms)) ++echoes;
    // The burst of three, and a token or so that came back meanwhile.
    EXPECT_GE(echoes, 3);
    EXPECT_LE(echoes, 4);
    // Within a second of the first held back, once, whatever came after.
    receiver.read_for(1200ms);
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string& out = receiver.out();
    EXPECT_EQ(count_of(out, GetParam().before), 1) << out;
    EXPECT_EQ(held_back_in(out, GetParam().before, GetParam().after), sent - echoes) << out;
    EXPECT_EQ(count_of(out, GetParam().echoed), echoes) << out;
}

INSTANTIATE_TEST_SUITE_P(Forms, EchoRate,
                         testing::Values(HeldBackForm{"text",
                                                      {},
                                                      ", echoed to ",
                                                      "\ndatagrams over the echo rate: ",
                                                      " not echoed in the last second\n"},
                                         HeldBackForm{
                                             "json",
                                             {"--json"},
                                             "\"echoed_to\":\"127.0.0.1:",
                                             "\n{\"event\":\"datagrams_not_echoed\",\"count\":",
                                             "}\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A port no socket holds on `address` just now, for TCP and UDP both.
std::uint16_t free_port(const char* address) {
    Socket stream = bind_socket(SOCK_STREAM, address);
    const int port = stream.port();
    Socket datagram = bind_socket(SOCK_DGRAM, address, port);
    return static_cast<std::uint16_t>(port);
}

TEST(EchoLoop, TwoReceiversEchoingToEachOtherSettleToTheRate) {
    // a on 127.0.0.1 echoes to b's port on 127.0.0.2, and b back to a's.
    const std::uint16_t b_port = free_port("127.0.0.2");
    Receiver a({"--port", "0", "--echo-datagrams", "--datagram-port", std::to_string(b_port)});
    const std::uint16_t a_port = a.port();
    ASSERT_NE(a_port, b_port);
    Receiver b({"--listen", "127.0.0.2", "--port", std::to_string(b_port), "--echo-datagrams",
                "--datagram-port", std::to_string(a_port)});
    ASSERT_TRUE(b.wait_for_output("listening on 127.0.0.2:" + std::to_string(b_port)));

    // Datagrams from b's host keep coming into the loop for two seconds.
    const auto started = Clock::now();
    Socket flood = bind_socket(SOCK_DGRAM, "127.0.0.2");
    while (Clock::now() - started < 2s) {
        for (int i = 0; i < 20; ++i) flood.send_to(a_port, text_bytes("ball"));
        a.read_for(5ms);
        b.read_for(5ms);
    }
    // Once the flood stops, the loop stops.
    a.read_for(500ms);
    b.read_for(500ms);
    const int a_settled = count_of(a.out(), ", echoed to ");
    const int b_settled = count_of(b.out(), ", echoed to ");
    a.read_for(1000ms);
    b.read_for(1000ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    a.signal(SIGTERM);
    b.signal(SIGTERM);
    EXPECT_EQ(a.exit_status(), 0);
    EXPECT_EQ(b.exit_status(), 0);
    const int a_echoes = count_of(a.out(), ", echoed to ");
    const int b_echoes = count_of(b.out(), ", echoed to ");
    EXPECT_EQ(a_echoes, a_settled) << "a went on echoing after the flood";
    EXPECT_EQ(b_echoes, b_settled) << "b went on echoing after the flood";

    // Both hosts' buckets: the burst of 20 and 100 a second, with a little
    // room for the time between the receivers' start and this test's clock.
    const double most = 20 + 100 * (seconds + 0.2);
    EXPECT_LE(a_echoes, most) << seconds << " s";
    EXPECT_LE(b_echoes, most) << seconds << " s";
    // The loop carried the flood at the rate, not nothing: b echoed what a did.
    EXPECT_GE(a_echoes, 20 + 100 * 1.5);
    EXPECT_GE(b_echoes, a_echoes / 2);
    EXPECT_GE(held_back_in(a.out(),
                           "\ndatagrams over the echo rate: ", " not echoed in the last second\n"),
              1000);
}

// --- The command line ---------------------------------------------------------

struct CommandLine {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;  // found on standard output, or standard error on failure
};

class Usage : public testing::TestWithParam<CommandLine> {};

TEST_P(Usage, AnswersWithoutServing) {
    Receiver receiver(GetParam().args);
    // These command lines are answered and the process ends by itself, with no client and no
    // signal.
    int status = receiver.exit_status();
    EXPECT_EQ(status, GetParam().status);
    // Help and version texts go to standard output, complaints to standard error.
    const std::string& text = status == 0 ? receiver.out() : receiver.err();
    EXPECT_NE(text.find(GetParam().output), std::string::npos) << text;
    if (status == 2) {
        // Said as every getopt_long program says it: one line, then where to look.
        EXPECT_TRUE(text.starts_with("relay-receiver: ")) << text;
        EXPECT_TRUE(text.ends_with("\nTry 'relay-receiver --help' for more information.\n"))
            << text;
        // Exactly two newlines: the complaint and the pointer to --help, with no usage text
        // between them.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Usage,
    testing::Values(
        CommandLine{"help", {"--help"}, 0, "Usage: relay-receiver"},
        CommandLine{"unknown_option", {"--loud"}, 2, "unrecognized option '--loud'"},
        CommandLine{"port_out_of_range", {"--port", "70000"}, 2, "bad value '70000' for --port"},
        CommandLine{"missing_value", {"--port"}, 2, "option '--port' requires an argument"},
        CommandLine{"bad_list", {"--send-ints", "1,,2"}, 2, "bad value '1,,2' for --send-ints"},
        CommandLine{"byte_out_of_range", {"--send-bytes", "256"}, 2, "for --send-bytes"},
        CommandLine{"bad_address", {"--listen", "localhost"}, 2, "for --listen"},
        CommandLine{"version", {"--version"}, 0, "relay-receiver " PATHRELAY_VERSION "\n"},
        CommandLine{"version_abbreviated", {"--vers"}, 0, "relay-receiver " PATHRELAY_VERSION "\n"},
        CommandLine{"help_lists_the_limits", {"--help"}, 0, "--max-connections N"},
        CommandLine{"ambiguous_abbreviation", {"--send", "1"}, 2, "option '--send' is ambiguous"},
        CommandLine{"operand", {"--", "extra"}, 2, "unexpected argument 'extra'"},
        CommandLine{
            "negative_idle_timeout", {"--idle-timeout=-1"}, 2, "bad value '-1' for --idle-timeout"},
        CommandLine{
            "no_connections", {"--max-connections", "0"}, 2, "bad value '0' for --max-connections"},
        CommandLine{"help_lists_the_service_options", {"--help"}, 0, "--transfer-timeout SECONDS"},
        CommandLine{"transfer_timeout_over_a_day",
                    {"--transfer-timeout", "86401"},
                    2,
                    "bad value '86401' for --transfer-timeout"},
        CommandLine{"empty_output", {"--output="}, 2, "bad value '' for --output"},
        CommandLine{
            "output_needs_a_file", {"--output"}, 2, "option '--output' requires an argument"},
        CommandLine{"echo_to_itself",
                    {"--port", "7022", "--echo-datagrams"},
                    2,
                    "--echo-datagrams would echo to itself: the datagram port 7022 is the "
                    "listening port"},
        CommandLine{"datagram_port_alone",
                    {"--datagram-port", "9"},
                    2,
                    "--datagram-port needs --echo-datagrams"},
        CommandLine{
            "echo_rate_alone", {"--echo-rate", "5"}, 2, "--echo-rate needs --echo-datagrams"},
        CommandLine{"echo_rate_out_of_range",
                    {"--echo-datagrams", "--echo-rate=10/0"},
                    2,
                    "bad value '10/0' for --echo-rate, which needs RATE or RATE/BURST, each a "
                    "whole number from 1 to 1000000"},
        CommandLine{"help_lists_the_echo_rate", {"--help"}, 0, "--echo-rate RATE[/BURST]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Many connections at once ----------------------------------------------

// One whole report round by a client that answers every transfer.

TEST(ManyConnections, SilentAndTricklingClientsDelayNoOne) {
    Receiver receiver({"--port", "0"});
    const std::uint16_t port = receiver.port();
    std::vector<Socket> silent, trickling;
    for (int i = 0; i < 50; ++i) silent.push_back(connect_to(port));
    for (int i = 0; i < 10; ++i) {
        trickling.push_back(connect_to(port));
        trickling.back().send_all({1});
        trickling.back().send_all({5});  // the first byte of a code, and no more
    }
    const auto start = Clock::now();
    {
        Socket peer = connect_to(port);
        run_clean_round(peer);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(receiver.wait_for_output("summary: 1 round, 5 transfers")) << receiver.out();
    silent.clear();
    trickling.clear();
    ASSERT_TRUE(receiver.wait_for_output("summary: ", 61)) << receiver.out();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
}

TEST(ManyConnections, EachLineCarriesItsConnectionsNumber) {
    Receiver receiver({"--port", "0"});
    const std::uint16_t port = receiver.port();
    // Two clients whose rounds alternate on the wire.
    Socket first = connect_to(port);
    Socket second = connect_to(port);
    run_script(first, {raw({1})});
    run_script(second, {raw({1})});
    for (int round = 0; round < 2; ++round) {
        // A whole round of one client lies between two rounds of the other, so the receiver has to
        // keep the progress of both connections apart.
        run_script(first, round_steps());
        run_script(second, round_steps());
    }
    first.end_sending();
    second.end_sending();
    EXPECT_TRUE(closed_without_bytes(first));
    EXPECT_TRUE(closed_without_bytes(second));
    ASSERT_TRUE(receiver.wait_for_output("summary: ", 2)) << receiver.out();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    // Every line after the listening line names its connection, and each
    // connection's lines keep their order.
    std::istringstream lines(receiver.out());
    std::string line;
    std::getline(lines, line);
    // Indexed by connection number, so element 0 stays empty.
    std::vector<std::string> of[3];
    while (std::getline(lines, line) && line != "relay-receiver: stopped") {
        ASSERT_GE(line.size(), 4u) << line;
        // Has to hold before the next line, which takes the digit between the brackets as an index
        // and cuts off the four characters of "[1] ".
        ASSERT_TRUE(line.rfind("[1] ", 0) == 0 || line.rfind("[2] ", 0) == 0) << line;
        of[line[1] - '0'].push_back(line.substr(4));
    }
    for (int connection : {1, 2}) {
        // The connection line, the opening byte, two rounds and the summary. Both clients did the
        // same, so it does not matter which of them is number 1.
        ASSERT_EQ(of[connection].size(), 5u) << receiver.out();
        EXPECT_EQ(of[connection][1], "opening byte: 1");
        EXPECT_EQ(of[connection][2], "round 1: " + round_text);
        EXPECT_EQ(of[connection][3], "round 2: " + round_text);
        EXPECT_EQ(of[connection][4].rfind("summary: 2 rounds, 10 transfers", 0), 0u);
    }
}

TEST(ManyConnections, AnIdleConnectionEndsAfterTheIdleTimeout) {
    Receiver receiver({"--port", "0", "--once", "--idle-timeout", "1"});
    Socket peer = connect_to(receiver.port());
    // Goes silent after the code has been acknowledged both ways, so the error has to name the
    // next item, the first path's length.
    run_script(peer, {raw({1}), transfer(int_bytes(5))});
    const auto start = Clock::now();
    EXPECT_TRUE(closed_without_bytes(peer));
    const auto waited = Clock::now() - start;
    // Less than the full second, because the receiver may have started counting shortly before
    // `start` was taken here.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(receiver.exit_status(), 1);
    EXPECT_EQ(receiver.err(),
              "relay-receiver: error: [1] round 1, first path length: nothing moved for 1 second "
              "(--idle-timeout)\n");
    EXPECT_NE(receiver.out().find("[1] summary: 0 rounds, 1 transfer, client acknowledgements all "
                                  "0x2A, connection failed\n"),
              std::string::npos)
        << receiver.out();
}

// The counts the lines "closed N connection(s) at once: ..." give, added up,
// and how many such lines there were.
std::pair<long, int> refusals_said(const std::string& err) {
    static const std::regex counted(
        "relay-receiver: closed ([0-9]+) connections? at once: "
        "--max-connections [0-9]+ reached\n");
    long total = 0;
    int lines = 0;
    for (std::sregex_iterator at(err.begin(), err.end(), counted), end; at != end; ++at) {
        total += std::stol((*at)[1]);
        ++lines;
    }
    return {total, lines};
}

// Over the limit a connection is taken and closed at once, never left
// waiting in the listen queue, and a flood of them is said in counted lines,
// not one line each.
TEST(ManyConnections, BeyondTheLimitAConnectionIsClosedAtOnceAndCounted) {
    Receiver receiver({"--port", "0", "--max-connections", "2"});
    const std::uint16_t port = receiver.port();
    // One after the other: numbers follow the order the loops take
    // connections in, and the one given up below must be [1].
    Socket holding = connect_to(port);
    run_script(holding, {raw({1})});
    ASSERT_TRUE(receiver.wait_for_output("[1] opening byte: 1")) << receiver.out();
    Socket other_holding = connect_to(port);
    run_script(other_holding, {raw({1})});
    ASSERT_TRUE(receiver.wait_for_output("opening byte: 1", 2)) << receiver.out();
    constexpr int flood = 200;
    const auto start = Clock::now();
    for (int i = 0; i < flood; ++i) {
        Socket over = connect_to(port);
        // The close may come before the opening byte does: a send that meets
        // it (EPIPE, ECONNRESET) is the refusal seen from this side.
        const unsigned char opening = 1;
        (void)::send(over.fd(), &opening, 1, MSG_NOSIGNAL);
        ASSERT_TRUE(closed_without_bytes(over)) << "connection " << i << " over the limit";
    }
    EXPECT_LT(Clock::now() - start, 5s) << "the refusals waited";
    // The ones held are served all the while, and a place given up is taken again.
    send_transfer(holding, int_bytes(5));
    holding.end_sending();
    holding.close();
    ASSERT_TRUE(receiver.wait_for_output("[1] summary")) << receiver.out();
    Socket next = connect_to(port);
    run_clean_round(next);
    EXPECT_TRUE(receiver.wait_for_output("[3] summary: 1 round")) << receiver.out();
    receiver.read_for(1500ms);
    const auto [refused, lines] = refusals_said(receiver.err());
    EXPECT_EQ(refused, flood) << receiver.err();
    EXPECT_LE(lines, 4) << receiver.err();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    // The one still held ends with the stop.
    EXPECT_NE(receiver.out().find("[2] summary: 0 rounds, 0 transfers, no client "
                                  "acknowledgements, stopped\n"),
              std::string::npos)
        << receiver.out();
    EXPECT_EQ(receiver.out().find("[4]"), std::string::npos) << "a refused one was numbered";
}

// The limit the hard descriptor limit allows, said at the start, is the
// one kept to: connections past it are closed at once, the ones within it
// are served.
//
// The sanitizer runtimes need free descriptors of their own (they test
// memory through a pipe), and report false faults where there are none, so
// the sanitizer builds' test presets leave this one out (ThreadSanitizer's
// failed it on a loaded machine); the native build runs it.
TEST(ManyConnections, AHardDescriptorLimitBelowTheConnectionLimitIsSaidAndKept) {
    Receiver receiver({"--port", "0"}, {"prlimit", "--nofile=64", "--"});
    const std::uint16_t port = receiver.port();
    const std::regex said("the descriptor limit of 64 allows ([0-9]+) connections at once");
    receiver.read_for(200ms);
    std::smatch allowed_match;
    const std::string err = receiver.err();
    ASSERT_TRUE(std::regex_search(err, allowed_match, said)) << err;
    const int allowed = std::stoi(allowed_match[1]);
    ASSERT_GT(allowed, 10);
    ASSERT_LT(allowed, 64);
    std::vector<Socket> crowd;
    for (int i = 0; i < allowed; ++i) {
        crowd.push_back(connect_to(port));
        run_script(crowd.back(), {raw({1})});
    }
    ASSERT_TRUE(receiver.wait_for_output("opening byte: 1", allowed)) << receiver.err();
    for (int i = 0; i < 5; ++i) {
        Socket over = connect_to(port);
        EXPECT_TRUE(closed_without_bytes(over));
    }
    crowd.clear();
    Socket peer = connect_to(port);
    run_clean_round(peer);
    EXPECT_TRUE(receiver.wait_for_output("summary: 1 round, 5 transfers")) << receiver.out();
    receiver.signal(SIGTERM);
    receiver.exit_status();
    EXPECT_EQ(receiver.err().find("Too many open files"), std::string::npos) << receiver.err();
}

// Out of descriptors while it runs (its limit lowered from outside, as a
// busy machine does), accept rests and says so once, the client waiting in
// the listen queue; once there is room again it says so and serves that
// client.
//
// Left out of the sanitizer builds for the reason above.
TEST(ManyConnections, OutOfDescriptorsAcceptRestsAndServesTheWaitingClientOnceThereIsRoom) {
    Receiver receiver({"--port", "0"});
    const std::uint16_t port = receiver.port();
    std::vector<Socket> served;
    served.push_back(connect_to(port));
    run_script(served.back(), {raw({1})});
    ASSERT_TRUE(receiver.wait_for_output("opening byte: 1"));

    const long open_now = receiver.open_descriptors();
    rlimit limit{};
    ASSERT_EQ(::prlimit(receiver.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    const rlimit raised = limit;
    limit.rlim_cur = static_cast<rlim_t>(open_now) + 1;
    ASSERT_EQ(::prlimit(receiver.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    served.push_back(connect_to(port));
    run_script(served.back(), {raw({1})});
    ASSERT_TRUE(receiver.wait_for_output("opening byte: 1", 2));

    Socket waiting = connect_to(port);
    run_script(waiting, {raw({1})});
    const std::string pausing =
        "relay-receiver: error: accept: Too many open files; pausing new connections until "
        "there is room\n";
    for (int look = 0; look < 100 && receiver.err().find(pausing) == std::string::npos; ++look) {
        receiver.read_for(50ms);
    }
    ASSERT_NE(receiver.err().find(pausing), std::string::npos) << receiver.err();
    EXPECT_TRUE(quiet_for(waiting, 300ms));
    EXPECT_EQ(receiver.out().find("[3]"), std::string::npos) << receiver.out();

    ASSERT_EQ(::prlimit(receiver.pid(), RLIMIT_NOFILE, &raised, nullptr), 0);
    ASSERT_TRUE(receiver.wait_for_output("[3] opening byte: 1")) << receiver.err();
    for (Step& step : round_steps()) run_script(waiting, {step});
    waiting.end_sending();
    EXPECT_TRUE(closed_without_bytes(waiting));
    EXPECT_TRUE(receiver.wait_for_output("[3] summary: 1 round, 5 transfers")) << receiver.out();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string err = receiver.err();
    EXPECT_EQ(err.find(pausing), err.rfind(pausing)) << "said more than once: " << err;
    EXPECT_NE(err.find("relay-receiver: accepting connections again\n"), std::string::npos) << err;
}

// The kernel's own account of the process's limits is the witness.
TEST(ManyConnections, TheSoftDescriptorLimitIsRaisedToTheHardOneWhenNeeded) {
    Receiver receiver({"--port", "0"}, {"prlimit", "--nofile=64:20000", "--"});
    receiver.port();
    std::ifstream limits("/proc/" + std::to_string(receiver.pid()) + "/limits");
    std::string line;
    bool found = false;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        found = true;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        long soft = 0, hard = 0;
        fields >> soft >> hard;
        EXPECT_EQ(soft, 20000) << line;
        EXPECT_EQ(hard, 20000) << line;
    }
    EXPECT_TRUE(found);
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    EXPECT_EQ(receiver.err().find("descriptor limit"), std::string::npos) << receiver.err();
}

TEST(JsonReport, OneObjectPerRoundAndPerConnection) {
    Receiver receiver({"--port", "0", "--once", "--json"});
    // port() looks for the plain text line, which --json does not print, so the port is taken from
    // the JSON object here.
    ASSERT_TRUE(receiver.wait_for_output("\"event\":\"listening\"")) << receiver.out();
    // A reference to the growing output, not a copy. The comparison below therefore cuts out its
    // first line again.
    const std::string& listening = receiver.out();
    const std::string marker = "127.0.0.1:";
    const auto at = listening.find(marker);
    Socket peer =
        connect_to(static_cast<std::uint16_t>(std::stoi(listening.substr(at + marker.size()))));
    // A path with a quote, a backslash, a NUL, a newline and a byte that is
    // no UTF-8: shown as U+FFFD, its bytes beside it in hex.
    const Bytes odd{'a', '"', '\\', 0, '\n', 0xff};
    run_script(peer, {raw({1}), transfer(int_bytes(7)), transfer(int_bytes(6)), transfer(odd),
                      transfer(int_bytes(0)), transfer({})});
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string from = "127.0.0.1:" + std::to_string(peer.port());
    // The six odd bytes appear twice: as text with JSON escapes and U+FFFD for 0xff, and in hex as
    // 61 22 5c 00 0a ff. The empty path is valid text and has no bytes_hex. The port of the
    // listening line changes from run to run, so that line is taken from the output itself.
    EXPECT_EQ(receiver.out(),
              listening.substr(0, listening.find('\n') + 1) +
                  "{\"event\":\"round\",\"connection\":1,\"round\":1,\"code\":7,\"paths\":["
                  "{\"length\":6,\"bytes\":\"a\\\"\\\\\\u0000\\u000a\xef\xbf\xbd\","
                  "\"bytes_hex\":\"61225c000aff\",\"cut\":false},"
                  "{\"length\":0,\"bytes\":\"\",\"cut\":false}]}\n"
                  "{\"event\":\"summary\",\"connection\":1,\"from\":\"" +
                  from +
                  "\",\"opening_byte\":1,\"rounds\":1,\"transfers\":5,\"sent\":0,"
                  "\"odd_client_acks\":0,\"clean\":true,\"error\":null}\n");
}

}  // namespace

// Paths read back byte for byte by another JSON reader (Python's): valid
// UTF-8 as it is, one that is not as U+FFFD for each byte that is no part
// of a character, with the kept bytes in `bytes_hex`; a path cut at 4096
// bytes in the middle of a character is one of those.
TEST(JsonReport, PathsReadBackExactlyThroughAnotherReader) {
    Receiver receiver({"--port", "0", "--once", "--json"});
    ASSERT_TRUE(receiver.wait_for_output("\"event\":\"listening\"")) << receiver.out();
    const std::string& listening = receiver.out();
    const std::string marker = "127.0.0.1:";
    Socket peer = connect_to(static_cast<std::uint16_t>(
        std::stoi(listening.substr(listening.find(marker) + marker.size()))));
    // Holds characters of two, three and four bytes, so each longer form of UTF-8 occurs.
    const std::string utf8 = "/srv/caf\xc3\xa9/\xe2\x82\xac \xf0\x9f\x93\x81.txt";
    // Overlong and surrogate forms, bytes that UTF-8 does not use, and at the end a three-byte
    // character without its last byte.
    const std::string invalid = "/srv/\xc0\xaf\xed\xa0\x80\xf5\xff/\xe2\x82";
    std::string cut = "/";
    // The whole path is 1 + 2 * 2100 = 4201 bytes, far below the 1 MiB limit, so the receiver
    // takes it all and shortens only what it prints.
    for (int i = 0; i < 2100; ++i) cut += "\xc3\xa9";  // 4096 bytes end inside the 2048th
    const std::vector<std::string> paths{utf8, invalid, cut, ""};
    std::vector<Step> script{raw({1})};
    // Two paths make one round, so `paths` must hold an even number of them.
    for (std::size_t round = 0; round < paths.size(); round += 2) {
        script.push_back(transfer(int_bytes(5)));
        for (const std::string& path : {paths[round], paths[round + 1]}) {
            script.push_back(transfer(int_bytes(static_cast<std::int32_t>(path.size()))));
            script.push_back(transfer(text_bytes(path)));
        }
    }
    run_script(peer, script);
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));
    ASSERT_EQ(receiver.exit_status(), 0);

    const std::string& out = receiver.out();
    const test_support::ExactStrings read = test_support::exact_json_strings(out, true);
    ASSERT_EQ(read.refusal, "") << out;
    EXPECT_EQ(read.by_path.at("1/paths/0/bytes"), utf8);
    EXPECT_EQ(read.by_path.at("1/paths/1/bytes"), invalid);
    EXPECT_EQ(read.by_path.at("2/paths/0/bytes"), cut.substr(0, 4096));
    EXPECT_EQ(read.by_path.at("2/paths/1/bytes"), "");
    // Only the two that are not UTF-8 carry their bytes a second time.
    std::size_t carried = 0;
    for (auto at = out.find("_hex"); at != std::string::npos; at = out.find("_hex", at + 1)) {
        ++carried;
    }
    // The invalid path and the one cut inside a character.
    EXPECT_EQ(carried, 2u) << out;
    EXPECT_NE(out.find("\"bytes\":\"" + utf8 + "\""), std::string::npos) << out;
}
