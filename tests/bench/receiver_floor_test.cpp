// The receiver benchmark's floor server does the exchange relay-receiver
// does: a real pathrelay run against it ends cleanly with the same log as
// against relay-receiver, and a client of the test, sending runs whole or a
// byte at a time, with an empty path or a broken opening byte or length,
// meets the same answers from both, acknowledgement by acknowledgement.
//
// PATHRELAY_COMMAND names pathrelay; relay-receiver and
// bench-receiver-floor are beside it.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::ChildProcess;

namespace {

std::string program(const std::string& name) {
    const char* pathrelay = std::getenv("PATHRELAY_COMMAND");
    if (pathrelay == nullptr) throw std::runtime_error("PATHRELAY_COMMAND is not set");
    std::string path = pathrelay;
    return path.substr(0, path.rfind('/') + 1) + name;
}

// A server started on a port, and the port it says it listens on.
struct Server {
    explicit Server(std::vector<std::string> argv) : process(argv) {
        if (!process.wait_for_output("\n")) throw std::runtime_error("no listening line");
        const std::size_t colon = process.out().find("127.0.0.1:");
        if (colon == std::string::npos) throw std::runtime_error("odd line: " + process.out());
        port = std::atoi(process.out().c_str() + colon + 10);
    }
    ChildProcess process;
    int port = 0;
};

Server floor_server(int port) {
    return Server({program("bench-receiver-floor"), std::to_string(port)});
}

Server receiver(int port) {
    return Server({program("relay-receiver"), "--port", std::to_string(port)});
}

TEST(ReceiverFloorTest, PathrelaysRunEndsCleanlyWithTheLogItHasAgainstRelayReceiver) {
    std::string logs[2];
    for (int which = 0; which < 2; ++which) {
        Server server = which == 0 ? receiver(7010) : floor_server(7010);
        ChildProcess pathrelay({program("pathrelay")});
        const ChildProcess::Ending ending = pathrelay.wait(20s);
        EXPECT_EQ(ending.exit_code, 0) << pathrelay.err();
        EXPECT_EQ(pathrelay.err(), "");
        logs[which] = pathrelay.out();
    }
    // Five rounds of five transfers, each with its lines: a whole run.
    EXPECT_NE(logs[0].find("Sending ack"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[1], logs[0]);
}

using Bytes = std::vector<unsigned char>;

Bytes int_bytes(std::int32_t value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the client of a case met: how many of its transfers the server
// acknowledged, and whether the server then closed the stream before the
// client did.
struct Met {
    int acknowledged = 0;
    bool closed_early = false;
    bool operator==(const Met& other) const {
        return acknowledged == other.acknowledged && closed_early == other.closed_early;
    }
};

std::ostream& operator<<(std::ostream& os, const Met& met) {
    return os << met.acknowledged << " acknowledged" << (met.closed_early ? ", closed early" : "");
}

// Reads one byte within 5 s; -1 at the end of the stream (or a reset).
int read_byte(int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 5000) != 1) throw std::runtime_error("the server said nothing");
    unsigned char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : -1;
}

void send_in_pieces(int fd, const Bytes& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        if (::send(fd, bytes.data() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
            return;  // the server has gone; the next read says so
        if (piece < bytes.size()) std::this_thread::sleep_for(1ms);
    }
}

// The opening byte, then each transfer in pieces of `piece` bytes, each
// followed by the server's byte and the client's; then the client closes.
Met run(int port, unsigned char opening, const std::vector<Bytes>& transfers, std::size_t piece) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    Met met;
    send_in_pieces(fd, Bytes{opening}, 1);
    for (const Bytes& transfer : transfers) {
        send_in_pieces(fd, transfer, piece);
        const int answer = read_byte(fd);
        if (answer < 0) {
            met.closed_early = true;
            break;
        }
        if (answer != 0x2A) throw std::runtime_error("the server's byte is not 0x2A");
        ++met.acknowledged;
        send_in_pieces(fd, Bytes{0x2A}, 1);
    }
    if (!met.closed_early) {
        ::shutdown(fd, SHUT_WR);
        if (read_byte(fd) >= 0) throw std::runtime_error("the server sent more");
    }
    ::close(fd);
    return met;
}

std::vector<Bytes> rounds(int count, const std::string& first, const std::string& second) {
    std::vector<Bytes> transfers;
    for (int i = 0; i < count; ++i) {
        transfers.insert(
            transfers.end(),
            {int_bytes(5), int_bytes(static_cast<std::int32_t>(first.size())), text_bytes(first),
             int_bytes(static_cast<std::int32_t>(second.size())), text_bytes(second)});
    }
    return transfers;
}

struct Case {
    const char* name;
    unsigned char opening;
    std::vector<Bytes> transfers;
    std::size_t piece;
    Met expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string path = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";

std::vector<Case> cases() {
    return {
        {"whole_sends", 1, rounds(3, path, path), 1 << 16, {15, false}},
        {"a_byte_at_a_time", 0, rounds(2, path, "x"), 1, {10, false}},
        {"empty_paths", 1, rounds(2, "", ""), 1 << 16, {10, false}},
        {"opening_byte_above_one", 2, rounds(1, path, path), 1 << 16, {0, true}},
        {"negative_length", 1, {int_bytes(5), int_bytes(-1), text_bytes("x")}, 1 << 16, {1, true}},
        {"length_over_a_mebibyte",
         1,
         {int_bytes(5), int_bytes((1 << 20) + 1), text_bytes("x")},
         1 << 16,
         {1, true}},
        {"second_length_negative",
         1,
         {int_bytes(5), int_bytes(1), text_bytes("x"), int_bytes(-7), text_bytes("y")},
         1,
         {3, true}},
    };
}

class ReceiverFloorExchangeTest : public testing::TestWithParam<Case> {};

TEST_P(ReceiverFloorExchangeTest, MeetsWhatRelayReceiverAnswers) {
    const Case& c = GetParam();
    Server reference = receiver(0);
    Server floor = floor_server(0);
    EXPECT_EQ(run(reference.port, c.opening, c.transfers, c.piece), c.expected) << "relay-receiver";
    EXPECT_EQ(run(floor.port, c.opening, c.transfers, c.piece), c.expected) << "floor server";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverFloorExchangeTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
