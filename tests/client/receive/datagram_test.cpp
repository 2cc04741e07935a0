// The datagram channel against UDP sockets that play the server's host.
#include "support/client_session.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::bind_socket;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::local_port;
using test_support::Socket;

namespace {

// A port that no socket holds for UDP as the test begins.
int free_udp_port() { return bind_socket(SOCK_DGRAM, "127.0.0.1").port(); }

// The next datagram, or nothing within a second.
std::optional<Socket::Datagram> receive_within_a_second(Socket& socket) {
    return socket.receive_datagram(1s);
}

// The server's host: the UDP socket at the number of the stream port that
// the peer holds.
struct DatagramSession {
    explicit DatagramSession(int datagram_port = 0)
        : session(1, datagram_port), server_udp(session.peer.take_datagram_socket()) {}

    int client_port() const { return local_port(session.client->datagram_socket); }

    std::string receive(int room, int expected_result) {
        std::vector<char> values(static_cast<std::size_t>(room) + 1, 'U');
        testing::internal::CaptureStdout();
        EXPECT_EQ(session.client->recv_datagram(values.data(), room), expected_result);
        return testing::internal::GetCapturedStdout();
    }

    ClientSession session;
    Socket server_udp;
};

// Stream port P, datagram port Q: datagrams go to UDP P of the server's host,
// and come in at local UDP Q. The stream carries nothing either way.
TEST(DatagramTest, SendsToStreamPortAndReceivesOnDatagramPort) {
    const int q = free_udp_port();
    DatagramSession d(q);
    ASSERT_EQ(d.client_port(), q);

    const char out[] = {1, '\xFF', 0};
    testing::internal::CaptureStdout();
    d.session.client->send_datagram(out, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server: sending datagram of 3 bytes - 1 255 0 \n");
    const auto got = receive_within_a_second(d.server_udp);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (Bytes{1, 0xFF, 0}));
    EXPECT_EQ(got->address, "127.0.0.1");

    d.server_udp.send_to(q, Bytes{7, 0xFF, 0x80});
    EXPECT_EQ(d.receive(16, 3), "Server: received datagram of 3 bytes - 7 255 128 \n");
    EXPECT_TRUE(d.session.peer.quiet_for(20ms));
}

TEST(DatagramTest, EmptyDatagramBothWays) {
    DatagramSession d;
    testing::internal::CaptureStdout();
    d.session.client->send_datagram("", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Server: sending datagram of 0 bytes - \n");
    const auto got = receive_within_a_second(d.server_udp);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, Bytes{});

    d.server_udp.send_to(d.client_port(), Bytes{});
    EXPECT_EQ(d.receive(16, 0), "Server: received datagram of 0 bytes - \n");
}

// A datagram longer than the room is cut; its rest is lost, and the next
// receive takes the next datagram.
TEST(DatagramTest, LongerDatagramIsCut) {
    DatagramSession d;
    d.server_udp.send_to(d.client_port(), Bytes{1, 2, 3, 4, 5});
    d.server_udp.send_to(d.client_port(), Bytes{9});
    EXPECT_EQ(d.receive(3, 3), "Server: received datagram of 3 bytes - 1 2 3 \n");
    EXPECT_EQ(d.receive(3, 1), "Server: received datagram of 1 bytes - 9 \n");
}

// Only the server's host is heard (from any port): a datagram from
// 127.0.0.2 is dropped with an error line and the wait goes on.
TEST(DatagramTest, DatagramFromAnotherHostIsDropped) {
    DatagramSession d;
    Socket stranger = bind_socket(SOCK_DGRAM, "127.0.0.2");
    Socket other_port = bind_socket(SOCK_DGRAM, "127.0.0.1");
    stranger.send_to(d.client_port(), Bytes{1, 1});
    other_port.send_to(d.client_port(), Bytes{2});
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.receive(16, 1), "Server: received datagram of 1 bytes - 2 \n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recvfrom datagram: dropped 2 bytes from 127.0.0.2:" +
                  std::to_string(stranger.port()) + ", not the server\n");
}

// A flood from another host is told in full once, then at most once a
// second with the count dropped since; the count of the flood's last part
// comes with the next call once its second is over. Every dropped datagram
// is in one of the counts.
TEST(DatagramTest, AFloodFromAnotherHostIsToldOnceASecondWithItsCount) {
    DatagramSession d;
    d.session.client->timeout_ms = 10000;
    const int port = d.client_port();
    Socket stranger = bind_socket(SOCK_DGRAM, "127.0.0.2");
    const auto started = std::chrono::steady_clock::now();
    int sent = 0;
    // Paced so that the client's socket never overflows and loses some, even
    // when the client is held off the processor for tens of milliseconds.
    std::thread flood([&] {
        while (std::chrono::steady_clock::now() - started < 2200ms) {
            for (int i = 0; i < 4; ++i, ++sent) stranger.send_to(port, Bytes{1, 1});
            std::this_thread::sleep_for(1ms);
        }
        d.server_udp.send_to(port, Bytes{7});
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.receive(16, 1), "Server: received datagram of 1 bytes - 7 \n");
    flood.join();
    std::this_thread::sleep_for(1100ms);
    d.server_udp.send_to(port, Bytes{8});
    EXPECT_EQ(d.receive(16, 1), "Server: received datagram of 1 bytes - 8 \n");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string err = testing::internal::GetCapturedStderr();

    std::istringstream lines(err);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "recvfrom datagram: dropped 2 bytes from 127.0.0.2:" +
                        std::to_string(stranger.port()) + ", not the server");
    const std::regex count_line(
        "recvfrom datagram: dropped ([0-9]+) more datagrams from other hosts since the last "
        "line, not the server");
    int told = 1;
    int count_lines = 0;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, count_line)) << line;
        told += std::stoi(match[1]);
        ++count_lines;
    }
    EXPECT_EQ(told, sent);
    EXPECT_GE(count_lines, 2);
    EXPECT_LE(count_lines, static_cast<int>(seconds) + 1) << seconds << " s";
}

// The datagram socket's descriptor is made to name a TCP socket that is not
// connected, so recvfrom fails at once.
TEST(DatagramTest, FailedReadShowsMinusOne) {
    DatagramSession d;
    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::dup2(unconnected, d.session.client->datagram_socket),
              d.session.client->datagram_socket);
    ::close(unconnected);
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.receive(16, -1), "Server: received datagram of -1 bytes - \n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recvfrom datagram: Transport endpoint is not connected\n");
}

// A datagram over UDP's limit fails to go; the log still lists every byte.
TEST(DatagramTest, FailedSendIsReportedAndStillLogged) {
    DatagramSession d;
    const std::vector<char> big(70000, '\x01');
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.session.client->send_datagram(big.data(), 70000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "send datagram bytes: Message too long\n");
    std::string expected = "Server: sending datagram of 70000 bytes - ";
    for (int i = 0; i < 70000; ++i) expected += "1 ";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");
}

TEST(DatagramTest, NegativeCountIsRefused) {
    DatagramSession d;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.session.client->send_datagram(nullptr, -1);
    EXPECT_EQ(d.session.client->recv_datagram(nullptr, -2), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "send datagram bytes: negative count -1, nothing sent\n"
              "recvfrom datagram: negative count -2, nothing received\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(receive_within_a_second(d.server_udp));
}

// Datagrams do not depend on the stream: they work once it was lost and
// after closesocket.
TEST(DatagramTest, WorkAfterStreamLostAndClosed) {
    DatagramSession d;
    testing::internal::CaptureStderr();
    d.session.peer.close_connection();
    d.session.client->recv_ack();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(d.session.client->stream_lost());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "stream lost" : "stream closed");
        testing::internal::CaptureStdout();
        d.session.client->send_datagram("a", 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Server: sending datagram of 1 bytes - 97 \n");
        const auto got = receive_within_a_second(d.server_udp);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, Bytes{'a'});
        d.server_udp.send_to(d.client_port(), Bytes{'b'});
        EXPECT_EQ(d.receive(4, 1), "Server: received datagram of 1 bytes - 98 \n");
        d.session.client->closesocket();
    }
}

}  // namespace
