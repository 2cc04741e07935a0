// The construction that reports its failures: the process goes on, and the
// object is left unconnected with last_error() telling why.
#include "support/client_session.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using test_support::bind_socket;
using test_support::Bytes;
using test_support::in_background;
using test_support::listen_on;
using test_support::Socket;
using test_support::TestPeer;
using Cause = ClientError::Cause;

namespace {

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Where a construction meets its obstacle: a listener that the wanted port
// must reach (wrapped or not), a port with nothing listening, and a UDP port
// already taken. Closed at the end of the test.
struct Obstacles {
    Socket listener = listen_on("0.0.0.0", 0);
    Socket unlistened = bind_socket(SOCK_STREAM, "0.0.0.0");
    Socket taken_datagram = bind_socket(SOCK_DGRAM, "0.0.0.0");
};

struct FailureCase {
    const char* name;
    std::function<Client::Options(const Obstacles&)> options;
    ClientError expected;  // bytes_moved is always 0 here
    // "{port}" stands for the port asked for, "{resolver}" for the resolver's
    // text of the error it gave.
    std::string error_line;
    bool construction_line;  // whether the construction got as far as its line
    bool connected_first;    // whether the server saw a connection open (and close)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::string long_label_host = std::string(64, 'x') + ".example";

std::vector<FailureCase> failure_cases() {
    return {
        {"Refused",
         [](const Obstacles& o) {
             return Client::Options{.port = o.unlistened.port(), .datagram_port = 0};
         },
         {Cause::system, "connect new_fd", ECONNREFUSED},
         "connect new_fd: Connection refused\n",
         true,
         false},
        // The resolver refuses a label longer than 63 characters without
        // asking the network.
        {"UnresolvableHost",
         [](const Obstacles& o) {
             return Client::Options{
                 .host = long_label_host.c_str(), .port = o.listener.port(), .datagram_port = 0};
         },
         {Cause::lookup, "gethostbyname"},
         "gethostbyname: {resolver}\n",
         true,
         false},
        {"DatagramPortTaken",
         [](const Obstacles& o) {
             return Client::Options{.port = o.listener.port(),
                                    .datagram_port = o.taken_datagram.port()};
         },
         {Cause::system, "bind datagram socket", EADDRINUSE},
         "bind datagram socket: Address already in use\n",
         true,
         true},
        // The four-argument constructor would wrap this one to the listener's
        // own port and connect.
        {"PortOverRange",
         [](const Obstacles& o) {
             return Client::Options{.port = o.listener.port() + 0x10000, .datagram_port = 0};
         },
         {Cause::refused, "port"},
         "port: {port} is outside 0 to 65535\n",
         false,
         false},
        {"NegativePort",
         [](const Obstacles&) { return Client::Options{.port = -1, .datagram_port = 0}; },
         {Cause::refused, "port"},
         "port: -1 is outside 0 to 65535\n",
         false,
         false},
        {"DatagramPortOverRange",
         [](const Obstacles& o) {
             return Client::Options{.port = o.listener.port(), .datagram_port = 65536};
         },
         {Cause::refused, "datagram port"},
         "datagram port: 65536 is outside 0 to 65535\n",
         false,
         false},
    };
}

class ReportingConstructionTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ReportingConstructionTest, LeavesTheProcessRunningAndTellsWhy) {
    const FailureCase& c = GetParam();
    Obstacles obstacles;
    const Client::Options options = c.options(obstacles);
    const long descriptors_before = open_descriptors();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto client = std::make_unique<Client>(options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const ClientError& error = client->last_error();

    std::string error_line = c.error_line;
    const auto substitute = [&](const std::string& name, const std::string& value) {
        if (const auto at = error_line.find(name); at != std::string::npos) {
            error_line.replace(at, name.size(), value);
        }
    };
    substitute("{port}", std::to_string(options.port));
    substitute("{resolver}", hstrerror(error.number));
    EXPECT_EQ(err, error_line);
    EXPECT_EQ(out.empty(), !c.construction_line) << out;

    EXPECT_TRUE(error);
    EXPECT_EQ(error.cause, c.expected.cause);
    EXPECT_STREQ(error.step, c.expected.step);
    if (c.expected.cause == Cause::lookup) {
        EXPECT_NE(error.number, 0);
    } else {
        EXPECT_EQ(error.number, c.expected.number);
    }
    EXPECT_EQ(error.bytes_moved, 0);
    EXPECT_TRUE(client->stream_lost());
    EXPECT_EQ(open_descriptors(), descriptors_before) << "the unconnected object keeps descriptors";

    // The server saw a connection only when the failure came after the
    // connect, and then not one byte on it.
    if (c.connected_first) {
        const Socket accepted = obstacles.listener.accept();
        EXPECT_EQ(accepted.next_within(test_support::no_limit), Socket::Next::end);
    } else {
        EXPECT_FALSE(obstacles.listener.readable_within(50ms)) << "a connection is waiting";
    }

    // A stream operation on the unconnected object returns at once, silently,
    // with the reason again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = 5;
    client->send_ints(&code, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(client->last_error().step, c.expected.step);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReportingConstructionTest, testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful reporting construction is the ordinary one: the same line and
// opening byte, no failure, and the object ready for transfers. An object
// kept in an optional can be made again for a new connection.
TEST(ReportingConstructionTest, ConnectsLikeTheOrdinaryConstructor) {
    TestPeer peer;
    static std::optional<Client> client;
    testing::internal::CaptureStdout();
    client.emplace(Client::Options{.port = peer.port(), .datagram_port = 0, .opening_flag = 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server: opening socket to 127.0.0.1 on port = " + std::to_string(peer.port()) +
                  ", datagrams on port = 0\n");
    EXPECT_FALSE(client->last_error());
    EXPECT_FALSE(client->stream_lost());
    peer.accept();
    EXPECT_EQ(peer.read_exact(1), Bytes{0});

    testing::internal::CaptureStdout();
    const int code = 5;
    auto done = in_background([&] { client->send_ints(&code, 1); });
    EXPECT_EQ(peer.take_transfer(4).payload, test_support::native_bytes(code));
    done.get();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(client->last_error());

    testing::internal::CaptureStdout();
    client.emplace(Client::Options{.port = peer.port(), .datagram_port = 0});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(peer.closed_by_client(1s)) << "the first connection stayed open";
    peer.accept();
    EXPECT_EQ(peer.read_exact(1), Bytes{1});
    client.reset();
}

// The construction line goes where the options say, as the progress lines
// do: into a file exactly as it would have been on standard output, or
// nowhere. The stream carries the same opening byte.
TEST(ReportingConstructionTest, ConstructionLineGoesToTheLogDestination) {
    TestPeer peer;
    const std::string line =
        "Server: opening socket to 127.0.0.1 on port = " + std::to_string(peer.port()) +
        ", datagrams on port = 0\n";
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    for (std::FILE* destination : {file, static_cast<std::FILE*>(nullptr)}) {
        testing::internal::CaptureStdout();
        auto client = std::make_unique<Client>(
            Client::Options{.port = peer.port(), .datagram_port = 0, .log_file = destination});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(client->last_error());
        peer.accept();
        EXPECT_EQ(peer.read_exact(1), Bytes{1});
    }
    std::rewind(file);
    char written[256] = {};
    EXPECT_EQ(std::fread(written, 1, sizeof written - 1, file), line.size());
    EXPECT_EQ(std::string(written), line);
    std::fclose(file);
}

}  // namespace
