// Peer against the real Client over loopback: every typed transfer both
// ways, in both byte orders and cut into small pieces, and the failures a
// Peer tells when the client goes away, stays silent or is refused.
#include "support/fault_injection.h"
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <pathrelay/client.h>
#include <pathrelay/peer.h>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One Client connected to one Peer. The Client's log goes to /dev/null; it
// is the client's tests' business.
class Pair {
public:
    // Connects both ends on one thread. Port 0 lets the system choose a free port, which
    // listen_for_clients writes back. The client can connect before anything accepts it, because
    // the kernel completes the connection in the listen queue. Both ends get the same swap_bytes,
    // since each would otherwise read the other's numbers reversed. The opening byte is taken
    // here, so that the tests begin at the first transfer.
    explicit Pair(int swap) {
        int port = 0;
        listener_ = listen_for_clients("127.0.0.1", 0, &port);
        EXPECT_GE(listener_, 0) << std::strerror(errno);
        log_ = std::fopen("/dev/null", "w");
        client_ = std::make_unique<Client>(port, 0, "127.0.0.1", 1);
        client_->log_file = log_;
        client_->swap_bytes = swap;
        const int fd = accept_client(listener_);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        peer_ = std::make_unique<Peer>(fd);
        peer_->swap_bytes = swap;
        peer_->set_idle_limit(10000);
        EXPECT_EQ(peer_->recv_opening_byte(), 1);
    }
    // The fault is tied to the client's descriptor number, so it is cleared before that descriptor
    // is closed and its number can be used again. The log is closed last, after the client that
    // holds its pointer is gone.
    ~Pair() {
        fault_injection::clear();
        client_.reset();
        peer_.reset();
        sysio::close_descriptor(listener_);
        std::fclose(log_);
    }

    Client& client() { return *client_; }
    Peer& peer() { return *peer_; }

    // Runs the client's side on a thread of its own while the peer's runs here.
    void run(const std::function<void(Client&)>& client_side,
             const std::function<void(Peer&)>& peer_side) {
        // The two sides wait for each other's bytes, so they have to run at the same time. The
        // lambda holds references to this call's arguments; they stay valid because the destructor
        // of a future from std::async waits for its thread.
        auto done = std::async(std::launch::async, [&] { client_side(*client_); });
        peer_side(*peer_);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }

private:
    int listener_ = -1;
    std::FILE* log_ = nullptr;
    std::unique_ptr<Client> client_;
    std::unique_ptr<Peer> peer_;
};

// A Peer whose client is a plain socket, for bytes no Client would send.
struct RawClient {
    // Opens a plain connection, puts the client's end into `socket` and returns the accepted end,
    // not the listener. The connect succeeds before the accept because the listen queue completes
    // it. Closing the listener afterwards does not touch the accepted connection.
    static int connected_listener(sysio::Fd& socket) {
        int port = 0;
        const int listener = listen_for_clients("127.0.0.1", 0, &port);
        EXPECT_GE(listener, 0) << std::strerror(errno);
        socket = sysio::open_socket(SOCK_STREAM).value;
        EXPECT_FALSE(sysio::connect_stream(socket.get(), sysio::ipv4(INADDR_LOOPBACK, port)));
        const int fd = accept_client(listener);
        sysio::close_descriptor(listener);
        return fd;
    }

    // Must stay declared before `peer`: members are initialised in order of declaration, and the
    // initialiser of `peer` assigns to this one.
    sysio::Fd socket;
    Peer peer{connected_listener(socket)};
};

struct Transfers {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
    // no spaces.
    const char* name;
    int swap;
    std::size_t chunk;  // most bytes one client call moves; 0 for no limit
};

class TransferTest : public testing::TestWithParam<Transfers> {};

// 0x01020304 has four different bytes, so a wrong byte order cannot go unnoticed; 2147483647 is
// the largest int.
const std::vector<int> ints{1, -2, 0x01020304, 2147483647};
const std::vector<float> floats{1.5f, -0.25f, 3.0e8f};
const std::vector<double> doubles{1.5, -2.0e-300, 6.02e23};
// A NUL and a newline sit among the bytes, so a transfer that treated either as an end would lose
// the rest.
const std::vector<char> bytes{0, 1, '\n', static_cast<char>(255), 42};

// What the receiving end got, checked against what was sent.
struct Received {
    // The sizes repeat those of the vectors above, 4, 3, 3 and 5, as do the counts written out in
    // the tests. They have to change together.
    std::vector<int> ints = std::vector<int>(4);
    std::vector<float> floats = std::vector<float>(3);
    std::vector<double> doubles = std::vector<double>(3);
    std::vector<char> bytes = std::vector<char>(5);
    // Zeroed, so that six bytes taken by recv_bytes are followed by a NUL and can be compared as a
    // string.
    char text[16] = {};

    // The leading :: reaches the sent values, which the members of the same names hide. Call it
    // after run() has returned, when neither side writes here any more.
    void check(const char* expected_text) const {
        EXPECT_EQ(ints, ::ints);
        EXPECT_EQ(floats, ::floats);
        EXPECT_EQ(doubles, ::doubles);
        EXPECT_EQ(bytes, ::bytes);
        EXPECT_STREQ(text, expected_text);
    }
};

TEST_P(TransferTest, ClientToPeerArrivesWholeAndAcknowledged) {
    Pair pair(GetParam().swap);
    // The limit applies to the client's descriptor, so the peer has to put the pieces together.
    // With 3-byte pieces the 16 bytes of ints need at least six sends.
    fault_injection::install({.fd = pair.client().stream_socket, .send_chunk = GetParam().chunk});
    Received got;
    pair.run(
        [&](Client& c) {
            c.send_ints(ints.data(), static_cast<int>(ints.size()));
            c.send_floats(floats.data(), static_cast<int>(floats.size()));
            c.send_doubles(doubles.data(), static_cast<int>(doubles.size()));
            c.send_bytes(bytes.data(), static_cast<int>(bytes.size()));
            // Six bytes, with no terminator after them. A seventh would reach the peer where it
            // expects the client's acknowledgement, and client_ack() below would not be 0x2A.
            c.send_string("a path");
            EXPECT_FALSE(c.last_error()) << c.last_error().step;
        },
        [&](Peer& p) {
            EXPECT_EQ(p.recv_ints(got.ints.data(), 4), 4);
            EXPECT_EQ(p.recv_floats(got.floats.data(), 3), 3);
            EXPECT_EQ(p.recv_doubles(got.doubles.data(), 3), 3);
            EXPECT_EQ(p.recv_bytes(got.bytes.data(), 5), 5);
            EXPECT_EQ(p.recv_bytes(got.text, 6), 6);
            EXPECT_EQ(p.client_ack(), 0x2A);
            EXPECT_FALSE(p.last_error());
        });
    got.check("a path");
}

TEST_P(TransferTest, PeerToClientArrivesWholeAndAcknowledged) {
    Pair pair(GetParam().swap);
    // The same limit on the reading side: now it is the client that has to collect the pieces.
    fault_injection::install({.fd = pair.client().stream_socket, .recv_chunk = GetParam().chunk});
    Received got;
    int string_result = 0;
    pair.run(
        [&](Client& c) {
            EXPECT_EQ(c.recv_ints(got.ints.data(), 4), 4);
            EXPECT_EQ(c.recv_floats(got.floats.data(), 3), 3);
            EXPECT_EQ(c.recv_doubles(got.doubles.data(), 3), 3);
            EXPECT_EQ(c.recv_bytes(got.bytes.data(), 5), 5);
            // Reads up to the newline and keeps it, as the check for "hello\n" shows.
            string_result = c.recv_string(got.text, sizeof got.text, '\n');
            EXPECT_FALSE(c.last_error()) << c.last_error().step;
        },
        [&](Peer& p) {
            EXPECT_EQ(p.send_ints(ints.data(), 4), 4);
            EXPECT_EQ(p.send_floats(floats.data(), 3), 3);
            EXPECT_EQ(p.send_doubles(doubles.data(), 3), 3);
            EXPECT_EQ(p.send_bytes(bytes.data(), 5), 5);
            // The count includes the terminator: five letters and the newline.
            EXPECT_EQ(p.send_string("hello", '\n'), 6);
            EXPECT_EQ(p.client_ack(), 0x2A);
            EXPECT_FALSE(p.last_error());
        });
    got.check("hello\n");
    EXPECT_GT(string_result, 0);
}

// Pieces of 3 bytes end inside a 4-byte int and an 8-byte double, and single bytes with reversal
// show that an element is turned round as a whole and not piece by piece.
INSTANTIATE_TEST_SUITE_P(Orders, TransferTest,
                         testing::Values(Transfers{"native", 0, 0}, Transfers{"reversed", 1, 0},
                                         Transfers{"native_in_3_byte_pieces", 0, 3},
                                         Transfers{"reversed_in_single_bytes", 1, 1}),
                         [](const auto& info) { return info.param.name; });

// Both ends in the same byte order must agree; the wire itself is reversed
// only when swap_bytes is set. A raw reader shows what went on the wire.
TEST(PeerWire, ReversesEachElementOnlyWhenAsked) {
    for (int swap : {0, 1}) {
        RawClient raw_client;
        sysio::Fd& raw = raw_client.socket;
        Peer& peer = raw_client.peer;
        peer.swap_bytes = swap;
        // send_ints returns only after the acknowledgements have gone both ways, so it needs a
        // thread of its own while this one plays the client.
        auto done = std::async(std::launch::async, [&] {
            const int value = 0x01020304;
            return peer.send_ints(&value, 1);
        });
        unsigned char wire[4];
        ASSERT_TRUE(sysio::read_exact(raw.get(), wire, 4).complete());
        const unsigned char ack = 0x2A;
        // When the peer sends, the client's byte comes first and the peer answers with its own.
        ASSERT_TRUE(sysio::send_all(raw.get(), &ack, 1).complete());
        unsigned char peer_ack = 0;
        ASSERT_TRUE(sysio::read_exact(raw.get(), &peer_ack, 1).complete());
        EXPECT_EQ(done.get(), 1);
        EXPECT_EQ(peer_ack, 0x2A);
        const int native = 0x01020304;
        unsigned char expected[4];
        // Built from the machine's own representation, so the test holds in either native order.
        // On a little-endian machine the native bytes are 4, 3, 2, 1 and the reversed ones 1, 2,
        // 3, 4.
        std::memcpy(expected, &native, 4);
        if (swap) std::reverse(expected, expected + 4);
        EXPECT_EQ(std::memcmp(wire, expected, 4), 0) << "swap " << swap;
    }
}

// A raw client that sends given bytes, then closes or stays silent.
struct Ending {
    const char* name;
    std::vector<unsigned char> sent;  // after the opening byte
    bool close;                       // close after sending; else stay silent
    PeerError::Cause cause;
    PeerError::Step step;
    // Counted within the step that failed, not over the whole transfer: a client that stops before
    // its acknowledgement gives 0 of 1, although 8 payload bytes had arrived.
    std::size_t moved;
    std::size_t expected;
};

class EndingTest : public testing::TestWithParam<Ending> {};

TEST_P(EndingTest, TellsWhereAndWhyTheTransferStopped) {
    const Ending& ending = GetParam();
    RawClient raw_client;
    sysio::Fd& raw = raw_client.socket;
    Peer& peer = raw_client.peer;
    // In milliseconds. It ends the cases in which the client stays silent with the connection
    // open.
    peer.set_idle_limit(200);
    std::vector<unsigned char> wire{1};
    wire.insert(wire.end(), ending.sent.begin(), ending.sent.end());
    ASSERT_TRUE(sysio::send_all(raw.get(), wire.data(), wire.size()).complete());
    // Bytes sent before the close are still delivered, so the peer meets the end of the stream
    // after them.
    if (ending.close) raw.reset();

    const auto start = Clock::now();
    int values[2];
    const bool opened = peer.recv_opening_byte() == 1;
    // Two ints, hence the 8 expected payload bytes in the table. If the opening byte failed, the
    // step recorded below would be a different one and the test would say so.
    const int result = opened ? peer.recv_ints(values, 2) : -1;
    EXPECT_EQ(result, -1);
    const PeerError& failure = peer.last_error();
    EXPECT_EQ(failure.cause, ending.cause);
    EXPECT_EQ(failure.step, ending.step);
    EXPECT_EQ(failure.bytes_moved, ending.moved);
    EXPECT_EQ(failure.bytes_expected, ending.expected);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

using Cause = PeerError::Cause;
using Step = PeerError::Step;

// Each stopping point comes once with a close and once with silence. Six bytes stop inside the
// second int, giving 6 of 8; eight bytes complete the payload, so the missing acknowledgement is
// what fails.
INSTANTIATE_TEST_SUITE_P(
    Clients, EndingTest,
    testing::Values(
        Ending{"closed_inside_the_payload",
               {1, 0, 0, 0, 2, 0},
               true,
               Cause::closed_by_client,
               Step::payload,
               6,
               8},
        Ending{"closed_before_its_acknowledgement",
               {1, 0, 0, 0, 2, 0, 0, 0},
               true,
               Cause::closed_by_client,
               Step::client_ack,
               0,
               1},
        Ending{
            "silent_inside_the_payload", {1, 0, 0}, false, Cause::timed_out, Step::payload, 3, 8},
        Ending{"silent_before_its_acknowledgement",
               {1, 0, 0, 0, 2, 0, 0, 0},
               false,
               Cause::timed_out,
               Step::client_ack,
               0,
               1}),
    [](const auto& info) { return info.param.name; });

TEST(PeerIdleLimit, ASilentClientTimesOutAtTheOpeningByte) {
    RawClient raw_client;
    Peer& peer = raw_client.peer;
    peer.set_idle_limit(150);
    const auto start = Clock::now();
    EXPECT_EQ(peer.recv_opening_byte(), -1);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(peer.last_error().cause, PeerError::Cause::timed_out);
    EXPECT_EQ(peer.last_error().step, PeerError::Step::opening_byte);
    // Ten milliseconds less than the limit, as slack for the clocks. The upper bound is wide so
    // that a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(PeerArguments, ANegativeCountIsRefusedWithoutTouchingTheStream) {
    Pair pair(0);
    int value = 0;
    // Refused before any byte moves, so no other thread is needed to answer.
    EXPECT_EQ(pair.peer().recv_ints(&value, -1), -1);
    EXPECT_EQ(pair.peer().last_error().cause, PeerError::Cause::refused);
    EXPECT_EQ(pair.peer().send_ints(&value, -3), -1);
    EXPECT_EQ(pair.peer().last_error().cause, PeerError::Cause::refused);
    // The stream is untouched: a transfer after them goes through.
    const int seven = 7;
    pair.run([&](Client& c) { c.send_ints(&seven, 1); },
             [](Peer& p) {
                 int got = 0;
                 EXPECT_EQ(p.recv_ints(&got, 1), 1);
                 EXPECT_EQ(got, 7);
             });
}

}  // namespace
