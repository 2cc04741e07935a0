// Construction, closing and the construction failures that end the process.
#include "support/client_session.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using test_support::bind_socket;
using test_support::ClientSession;
using test_support::local_port;
using test_support::TestPeer;

namespace {

struct OpeningCase {
    int flag;
    std::uint8_t byte;
};

class OpeningByteTest : public testing::TestWithParam<OpeningCase> {};

// Any nonzero flag is sent as 1, never as its own value.
TEST_P(OpeningByteTest, FlagBecomesZeroOrOne) {
    ClientSession session(GetParam().flag);
    EXPECT_EQ(session.opening_byte, GetParam().byte);
    EXPECT_TRUE(session.peer.quiet_for(20ms));
}

INSTANTIATE_TEST_SUITE_P(Flags, OpeningByteTest,
                         testing::Values(OpeningCase{0, 0}, OpeningCase{1, 1}, OpeningCase{2, 1},
                                         OpeningCase{-1, 1}));

// Only the low 16 bits of either port count.
TEST(ConstructionTest, OnlyTheLowSixteenBitsOfThePortsCount) {
    TestPeer peer;
    Client client(peer.port() + 0x10000, 0x10000, "127.0.0.1", 1);
    peer.accept();
    EXPECT_EQ(peer.read_exact(1).at(0), 1);
    EXPECT_EQ(ntohs(client.server_address.sin_port), peer.port());
    EXPECT_EQ(client.server_address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(client.datagram_address.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(client.swap_bytes, 0);
}

// Each transfer is a small message answered by one byte: Nagle's algorithm
// would hold every one of them back.
TEST(ConstructionTest, StreamSendsWithoutDelay) {
    ClientSession session;
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    ASSERT_EQ(
        getsockopt(session.client->stream_socket, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_NE(no_delay, 0);
}

TEST(ConstructionTest, CloseSocketClosesTheStreamOnly) {
    ClientSession session;
    Client& client = *session.client;
    client.closesocket();
    EXPECT_TRUE(session.peer.closed_by_client(1s));
    EXPECT_NE(fcntl(client.datagram_socket, F_GETFD), -1);
    EXPECT_NE(fcntl(client.datagram_send_socket, F_GETFD), -1);
}

struct AfterCloseCase {
    const char* name;
    std::function<void(Client&)> operation;
    std::string error_lines;
};

void PrintTo(const AfterCloseCase& c, std::ostream* os) { *os << c.name; }

class AfterCloseTest : public testing::TestWithParam<AfterCloseCase> {};

// Once closed, the stream's old descriptor number is free for the process's
// next socket. An operation on the closed stream must neither write into nor
// read from that socket, nor close it on destruction; its error lines are
// those of a closed descriptor, and the stream is lost.
TEST_P(AfterCloseTest, OldDescriptorNumberIsNeverTouched) {
    const AfterCloseCase& c = GetParam();
    auto session = std::make_unique<ClientSession>();
    Client& client = *session->client;
    const int old_number = client.stream_socket;
    client.closesocket();

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The lowest free number is the old one, so the pair most likely took it
    // already; make sure it did.
    if (pair[0] != old_number) {
        ASSERT_EQ(dup2(pair[0], old_number), old_number);
        close(pair[0]);
    }
    // A byte waiting on the new socket: a read of the old number would take it.
    ASSERT_EQ(send(pair[1], "X", 1, 0), 1);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.operation(client);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_lines);
    EXPECT_EQ(client.stream_lost(), !c.error_lines.empty());

    char byte = 0;
    EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "bytes went into the new socket";
    session.reset();
    ASSERT_NE(fcntl(old_number, F_GETFD), -1) << "the destructor closed the new socket";
    EXPECT_EQ(recv(old_number, &byte, 1, MSG_DONTWAIT), 1) << "the new socket's byte was read";
    close(old_number);
    close(pair[1]);
}

int one_int = 7;
int ints_room[2];
char text_room[8];

INSTANTIATE_TEST_SUITE_P(
    Operations, AfterCloseTest,
    testing::Values(
        AfterCloseCase{"SendInts", [](Client& c) { c.send_ints(&one_int, 1); },
                       "send ints: Bad file descriptor\nrecv ack: Bad file descriptor\n"},
        AfterCloseCase{"SendString", [](Client& c) { c.send_string("abc"); },
                       "send: Bad file descriptor\nrecv ack: Bad file descriptor\n"},
        AfterCloseCase{"RecvInts", [](Client& c) { c.recv_ints(ints_room, 2); },
                       "recv: Bad file descriptor\n"},
        AfterCloseCase{"RecvString", [](Client& c) { c.recv_string(text_room, 8, '\n'); },
                       "recv: Bad file descriptor\n"},
        AfterCloseCase{"RecvAck", [](Client& c) { c.recv_ack(); },
                       "recv ack: Bad file descriptor\n"},
        AfterCloseCase{"SendAck", [](Client& c) { c.send_ack(); }, ""},
        AfterCloseCase{"CloseAgain", [](Client& c) { c.closesocket(); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Destroying a Client releases its datagram port, so another Client in the
// same process can bind it.
TEST(ConstructionTest, DestroyedClientReleasesItsDatagramPort) {
    int datagram_port = 0;
    {
        ClientSession first;
        datagram_port = local_port(first.client->datagram_socket);
    }
    ClientSession second(1, datagram_port);
    EXPECT_EQ(local_port(second.client->datagram_socket), datagram_port);
}

// The child of a death test is forked, not executed again: a cross build
// runs under a user-mode emulator that cannot execute the binary anew.
// These tests start no threads before the fork.
class ConstructionDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(ConstructionDeathTest, NothingListeningEndsWithConnectError) {
    const test_support::Socket unlistened = bind_socket(SOCK_STREAM, "0.0.0.0");
    EXPECT_EXIT(Client(unlistened.port(), 0, "127.0.0.1", 1), testing::ExitedWithCode(1),
                "^connect new_fd: Connection refused\n$");
}

TEST_F(ConstructionDeathTest, DatagramPortInUseEndsWithBindError) {
    TestPeer peer;
    const test_support::Socket taken = bind_socket(SOCK_DGRAM, "0.0.0.0");
    EXPECT_EXIT(Client(peer.port(), taken.port(), "127.0.0.1", 1), testing::ExitedWithCode(1),
                "^bind datagram socket: Address already in use\n$");
}

// A name that the resolver refuses without asking the network: a label may
// not be longer than 63 characters.
TEST_F(ConstructionDeathTest, FailedLookupEndsTheProcess) {
    const std::string host = std::string(64, 'x') + ".example";
    EXPECT_EXIT(Client(7, 0, host.c_str(), 1), testing::ExitedWithCode(1), "^gethostbyname: ");
}

}  // namespace
