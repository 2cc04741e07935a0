// The driver benchmark's floors make the exchange they claim to make. A
// server that records a report run as it sees it (every byte of each
// transfer, whether anything came before its answer, the client's answer,
// the close) gets from each floor exactly what it gets from pathrelay; the
// full floor also writes pathrelay's log and binds pathrelay's datagram
// port, and the bare floor does neither.
//
// PATHRELAY_COMMAND names the program (with its emulator for a cross
// build); the floors are the programs bench-driver-floor-bare and
// bench-driver-floor-full beside it, run the same way.
#include "support/child_process.h"
#include "support/test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ChildProcess;
using test_support::TestPeer;

namespace {

constexpr int stream_port = 7010;
constexpr int datagram_port = 7022;

std::vector<std::string> command_of(const std::string& program) {
    const char* pathrelay = std::getenv("PATHRELAY_COMMAND");
    if (pathrelay == nullptr) throw std::runtime_error("PATHRELAY_COMMAND is not set");
    std::vector<std::string> argv = test_support::split_command(pathrelay);
    if (program != "pathrelay") {
        std::string& path = argv.back();
        path = path.substr(0, path.rfind('/') + 1) + program;
    }
    return argv;
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// A report run as the server saw it, and how the program ended.
struct Recording {
    std::vector<std::string> exchange;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// One transfer of `size` bytes: the payload, then, after a pause in which
// a client in lock step sends nothing, the server's answer and the
// client's.
std::string take_transfer(TestPeer& peer, std::size_t size, Bytes* payload = nullptr) {
    const Bytes received = peer.read_exact(size);
    const bool sent_before_the_answer = !peer.quiet_for(5ms);
    peer.write(Bytes{0x2A});
    const Bytes answer = peer.read_exact(1);
    if (payload != nullptr) *payload = received;
    return hex(received) + (sent_before_the_answer ? " more before the answer" : "") + ", answer " +
           hex(answer);
}

std::size_t length_in(const Bytes& bytes) {
    int length = 0;
    if (bytes.size() == sizeof length) std::memcpy(&length, bytes.data(), sizeof length);
    return length > 0 && length < 4096 ? static_cast<std::size_t>(length) : 0;
}

// Serves the report protocol to `program`: the opening byte, then rounds
// of a code and two paths, each path after its length, until the client
// closes the stream.
Recording record_run(const std::string& program) {
    TestPeer peer(stream_port);
    ChildProcess client(command_of(program));
    Recording recording;
    peer.accept();
    recording.exchange.push_back("opening " + hex(peer.read_exact(1)));
    for (int round = 0; round < 10; ++round) {
        if (peer.closed_by_client(10s)) {
            recording.exchange.push_back("closed");
            break;
        }
        recording.exchange.push_back("code " + take_transfer(peer, 4));
        for (int path = 0; path < 2; ++path) {
            Bytes length;
            recording.exchange.push_back("length " + take_transfer(peer, 4, &length));
            recording.exchange.push_back("path " + take_transfer(peer, length_in(length)));
        }
    }
    recording.exit_code = client.wait(30s).exit_code;
    recording.out = client.out();
    recording.err = client.err();
    return recording;
}

// UDP 7022 held by the test, as another program could hold it.
class DatagramPortTaken {
public:
    DatagramPortTaken() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(datagram_port);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot take UDP port 7022");
        }
    }
    ~DatagramPortTaken() { close(fd_); }

private:
    int fd_;
};

struct Floor {
    const char* name;
    const char* program;
    bool does_the_program_work;  // the log, the lookup, the datagram sockets
};

void PrintTo(const Floor& floor, std::ostream* os) { *os << floor.name; }

class FloorTest : public testing::TestWithParam<Floor> {};

// pathrelay's run, recorded once for every floor.
const Recording& pathrelay_run() {
    static const Recording recording = record_run("pathrelay");
    return recording;
}

TEST_P(FloorTest, ServerRecordsPathrelaysExchange) {
    const Recording& pathrelay = pathrelay_run();
    // The opening byte, 25 transfers and the close: a whole run.
    ASSERT_EQ(pathrelay.exchange.size(), 27u) << pathrelay.err;
    ASSERT_EQ(pathrelay.exit_code, 0) << pathrelay.err;

    const Recording floor = record_run(GetParam().program);
    EXPECT_EQ(floor.exchange, pathrelay.exchange);
    EXPECT_EQ(floor.exit_code, 0) << floor.err;
    EXPECT_EQ(floor.out, GetParam().does_the_program_work ? pathrelay.out : "");
    EXPECT_EQ(floor.err, "");
}

// The full floor binds the datagram port as pathrelay does, and fails as
// pathrelay fails when it is taken; the bare floor never asks for it.
TEST_P(FloorTest, TakenDatagramPortStopsOnlyTheFullFloor) {
    const DatagramPortTaken taken;
    if (GetParam().does_the_program_work) {
        const auto ending = [](const std::string& program) {
            TestPeer peer(stream_port);
            ChildProcess client(command_of(program));
            peer.accept();
            EXPECT_TRUE(peer.closed_by_client(10s)) << program;
            const int code = client.wait(10s).exit_code;
            return std::to_string(code) + " " + client.err();
        };
        const std::string pathrelay = ending("pathrelay");
        EXPECT_EQ(pathrelay, "1 bind datagram socket: Address already in use\n");
        EXPECT_EQ(ending(GetParam().program), pathrelay);
    } else {
        const Recording floor = record_run(GetParam().program);
        EXPECT_EQ(floor.exchange.size(), 27u);
        EXPECT_EQ(floor.exit_code, 0) << floor.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Floors, FloorTest,
                         testing::Values(Floor{"Bare", "bench-driver-floor-bare", false},
                                         Floor{"Full", "bench-driver-floor-full", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
