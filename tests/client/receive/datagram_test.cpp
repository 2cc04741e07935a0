// The datagram channel against UDP sockets that play the server's host.
#include "support/client_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;

namespace {

sockaddr_in ipv4(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A UDP socket bound to `address` at `port` (0: the system picks one), or
// one bound already.
class UdpSocket {
public:
    UdpSocket(const char* address, int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const sockaddr_in local = ipv4(address, port);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
            ADD_FAILURE() << "bind " << address << ":" << port << ": " << std::strerror(errno);
        }
    }
    explicit UdpSocket(sysio::Fd bound) : fd_(bound.release()) {}
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int port() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    void send_to(int port, const Bytes& bytes) {
        const sockaddr_in to = ipv4("127.0.0.1", port);
        const auto* destination = reinterpret_cast<const sockaddr*>(&to);
        EXPECT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, destination, sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram and its sender's address, or nothing within a second.
    struct Datagram {
        bool arrived = false;
        Bytes bytes;
        std::string sender;
    };
    Datagram receive() {
        Datagram d;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return d;
        Bytes area(70000);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        auto* source = reinterpret_cast<sockaddr*>(&from);
        const ssize_t n = ::recvfrom(fd_, area.data(), area.size(), 0, source, &length);
        if (n < 0) return d;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return {true, Bytes(area.begin(), area.begin() + n), text};
    }

    int fd() const { return fd_; }

private:
    int fd_;
};

int free_udp_port() { return UdpSocket("127.0.0.1", 0).port(); }

// The server's host: the UDP socket at the number of the stream port that
// the peer holds.
struct DatagramSession {
    explicit DatagramSession(int datagram_port = 0)
        : session(1, datagram_port), server_udp(session.peer.take_datagram_socket()) {}

    int client_port() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(session.client->datagram_socket, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

    std::string receive(int room, int expected_result) {
        std::vector<char> values(static_cast<std::size_t>(room) + 1, 'U');
        testing::internal::CaptureStdout();
        EXPECT_EQ(session.client->recv_datagram(values.data(), room), expected_result);
        return testing::internal::GetCapturedStdout();
    }

    ClientSession session;
    UdpSocket server_udp;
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
    const auto got = d.server_udp.receive();
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(got.bytes, (Bytes{1, 0xFF, 0}));
    EXPECT_EQ(got.sender, "127.0.0.1");

    d.server_udp.send_to(q, Bytes{7, 0xFF, 0x80});
    EXPECT_EQ(d.receive(16, 3), "Server: received datagram of 3 bytes - 7 255 128 \n");
    EXPECT_TRUE(d.session.peer.quiet_for(20ms));
}

TEST(DatagramTest, EmptyDatagramBothWays) {
    DatagramSession d;
    testing::internal::CaptureStdout();
    d.session.client->send_datagram("", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Server: sending datagram of 0 bytes - \n");
    const auto got = d.server_udp.receive();
    ASSERT_TRUE(got.arrived);
    EXPECT_EQ(got.bytes, Bytes{});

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
    UdpSocket stranger("127.0.0.2", 0);
    UdpSocket other_port("127.0.0.1", 0);
    stranger.send_to(d.client_port(), Bytes{1, 1});
    other_port.send_to(d.client_port(), Bytes{2});
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.receive(16, 1), "Server: received datagram of 1 bytes - 2 \n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recvfrom datagram: dropped 2 bytes from 127.0.0.2:" +
                  std::to_string(stranger.port()) + ", not the server\n");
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
    EXPECT_FALSE(d.server_udp.receive().arrived);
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
        EXPECT_EQ(d.server_udp.receive().bytes, Bytes{'a'});
        d.server_udp.send_to(d.client_port(), Bytes{'b'});
        EXPECT_EQ(d.receive(4, 1), "Server: received datagram of 1 bytes - 98 \n");
        d.session.client->closesocket();
    }
}

}  // namespace
