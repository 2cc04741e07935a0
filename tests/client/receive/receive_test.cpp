// The typed receives on the wire and in the log, against a scripted peer.
//
// The peer hands each chunk to its own read: the fault-injection wrappers
// count the client's recv calls, and a chunk is written only once the client
// has entered the next one. So a case's chunks are exactly the reads' results.
#include "support/client_session.h"
#include "support/element_bytes.h"
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::memory_of;
using test_support::native_bytes;
using test_support::reversed_elements;

namespace {

// What the client logs for the acknowledgement exchange that follows a completed receive. It is
// compared character by character, spelling included, so it must change together with the client's
// own messages.
const std::string exchange_log = "Sending ack...\nWaiting for ack...\nAck recieved.\n";

// The bytes of the text without a closing NUL, as the strings in these cases cross the wire
// without one.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first `size` bytes of `bytes`, and the rest.
Bytes head(const Bytes& bytes, std::ptrdiff_t size) {
    // `size` must not exceed the number of bytes, here and in tail. Cutting 12 bytes at 5 gives
    // chunks of 5 and 7, which split the second 4-byte int.
    return Bytes(bytes.begin(), bytes.begin() + size);
}
Bytes tail(const Bytes& bytes, std::ptrdiff_t size) {
    return Bytes(bytes.begin() + size, bytes.end());
}

// A receive into a fresh array of `count` elements: returns the result and
// leaves the array's memory in `placed`.
using Receive = std::function<int(Client&, Bytes&)>;

// The member pointer fixes T, so the array always has the element type the operation expects.
template <typename T>
Receive into(int (Client::*operation)(T*, int), int count) {
    // Captures by value: the case tables keep the returned function long after this call's
    // parameters are gone.
    return [=](Client& client, Bytes& placed) {
        // The elements start at zero, so whatever a short receive did not place shows up as zeros
        // in `placed`; the end cases count on that.
        std::vector<T> values(static_cast<std::size_t>(count));
        const int result = (client.*operation)(values.data(), count);
        // Copied even after a short or failed receive, and the whole array rather than the first
        // `result` elements, so a stray write behind the result is seen too.
        placed = memory_of(values);
        return result;
    };
}

// recv_string into an area of `capacity` bytes filled with 'U': `placed` is
// the whole area afterwards, so bytes written past the NUL would show.
Receive text_into(int capacity) {
    // The terminator is '\n' for every case that goes through here; only the capacity varies.
    return [=](Client& client, Bytes& placed) {
        std::vector<char> text(static_cast<std::size_t>(capacity), 'U');
        const int result = client.recv_string(text.data(), capacity, '\n');
        placed = memory_of(text);
        return result;
    };
}

// The area text_into leaves when `text` and its NUL were stored.
Bytes stored_text(const std::string& text, int capacity) {
    // The text must be shorter than the capacity, or the NUL below is written outside the area.
    // "pq" with capacity 8 gives p, q, 0 and five bytes of 'U'; "pqr" with capacity 4 fills the
    // area exactly.
    Bytes area(static_cast<std::size_t>(capacity), 'U');
    std::copy(text.begin(), text.end(), area.begin());
    area[text.size()] = 0;
    return area;
}

// Holds the connected client and peer and the helpers that keep the two in step. It does not
// derive from a gtest class, so a suite can pair it with either testing::Test or
// testing::TestWithParam without inheriting testing::Test twice.
class PeerFixture {
protected:
    // The body runs before `session` is destroyed, so the faults are lifted while the client's
    // descriptor is still open and cannot carry over to a later connection that gets the same
    // number.
    ~PeerFixture() { fault_injection::clear(); }

    // Faults on the client's stream; installing them restarts the read count.
    void inject(fault_injection::Faults faults = {}) {
        // Callers leave `fd` out: it is filled in here, overwriting anything they set, because the
        // descriptor is known only once the session exists.
        faults.fd = session.client->stream_socket;
        fault_injection::install(faults);
    }

    // Returns once the client has entered its read number `calls`, counting from 1 since the last
    // inject. Failed reads count as well: the interrupted cases feed their second chunk while or
    // after read 2 fails, and read 3 collects it.
    void wait_for_reads(int calls) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fault_injection::recv_calls() < calls) {
            if (std::chrono::steady_clock::now() > deadline) {
                // A non-fatal failure, then a return: the caller carries on, so the peer still
                // writes what the client may be waiting for.
                ADD_FAILURE() << "the client made " << fault_injection::recv_calls()
                              << " reads, not " << calls;
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Writes chunk i once the client has entered read i + 1 (counted from the
    // last inject), so each read delivers one chunk whole.
    void feed(const std::vector<Bytes>& chunks) {
        // Chunk 0 waits for read 1, chunk 1 for read 2. Entering read 2 means read 1 has returned,
        // so two chunks cannot merge into one read. This needs an inject beforehand, or the count
        // does not start from this receive.
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            wait_for_reads(static_cast<int>(i) + 1);
            session.peer.write(chunks[i]);
        }
    }

    // Declared in the base, so each test gets a fresh connection and a lost stream in one case
    // cannot affect the next.
    ClientSession session;
};

// --- Counted receives -------------------------------------------------------

struct CountedCase {
    // Becomes the last part of the gtest name, so it must be unique within its table and made of
    // letters, digits and underscores.
    const char* name;
    int swap_bytes;
    std::size_t recv_chunk;  // nonzero: each read delivers at most this many bytes
    int interrupted_read;    // nonzero: this read (1-based) fails with EINTR
    std::vector<Bytes> chunks;
    Receive receive;
    int result;
    Bytes placed;
    std::string log;  // the operation's own line, before the exchange's lines
    std::string errors;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a failure would dump the raw bytes of the case.
void PrintTo(const CountedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> ints{1, -2, 3};
// Initialized from `ints`, so it must stay below it: globals in one source file are initialized in
// the order they are defined.
const Bytes ints_wire = memory_of(ints);
const std::string ints_log = "Server: received 3 ints - 1 -2 3 \n";
const std::vector<double> doubles{1.5, -2.0};
const std::string doubles_log = "Server: received 2 doubles - 1.500000e+00 -2.000000e+00 \n";
// Four bytes that differ from each other, so that any wrong order is visible in `placed`. The
// value they stand for depends on the host and is worked out by int_log_of.
const Bytes raw_int{0x01, 0x02, 0x03, 0x04};
const Bytes raw_int_reversed{0x04, 0x03, 0x02, 0x01};

// Takes the expected value from memory instead of a literal, which keeps the cases independent of
// the host's byte order. On a little-endian host 01 02 03 04 logs 67305985 and its reverse
// 16909060.
std::string int_log_of(const Bytes& memory) {
    int value;
    // `memory` must hold exactly sizeof(int) bytes; fewer would leave part of `value` unset and
    // more would write outside it.
    std::copy(memory.begin(), memory.end(), reinterpret_cast<std::uint8_t*>(&value));
    return "Server: received 1 ints - " + std::to_string(value) + " \n";
}

// With swap_bytes set, the wire carries reversed elements and `placed` expects native ones. The
// doubles cut at byte 3 of 16 show that reversal works on whole elements, not on what one read
// brought. The bytes case sets swap_bytes too, yet expects the same order, and 0xFF logged as 255
// rather than -1. Zero ints need no chunk, but the log line and the exchange still take place.
std::vector<CountedCase> counted_cases() {
    const auto recv_ints = into(&Client::recv_ints, 3);
    const auto recv_doubles = into(&Client::recv_doubles, 2);
    return {
        {"IntsInOneChunk", 0, 0, 0, {ints_wire}, recv_ints, 3, ints_wire, ints_log, ""},
        {"IntsInFivePlusSeven",
         0,
         0,
         0,
         {head(ints_wire, 5), tail(ints_wire, 5)},
         recv_ints,
         3,
         ints_wire,
         ints_log,
         ""},
        {"IntsOneByteAtATime", 0, 1, 0, {ints_wire}, recv_ints, 3, ints_wire, ints_log, ""},
        {"IntsInterruptedMidTransfer",
         0,
         0,
         2,
         {head(ints_wire, 5), tail(ints_wire, 5)},
         recv_ints,
         3,
         ints_wire,
         ints_log,
         "recv: Interrupted system call\n"},
        {"IntNativeOrder",
         0,
         0,
         0,
         {raw_int},
         into(&Client::recv_ints, 1),
         1,
         raw_int,
         int_log_of(raw_int),
         ""},
        {"IntReversedOrder",
         1,
         0,
         0,
         {raw_int},
         into(&Client::recv_ints, 1),
         1,
         raw_int_reversed,
         int_log_of(raw_int_reversed),
         ""},
        {"IntsReversedGiveTheValues",
         1,
         0,
         0,
         {reversed_elements(ints)},
         recv_ints,
         3,
         ints_wire,
         ints_log,
         ""},
        {"DoublesNativeOrder",
         0,
         0,
         0,
         {memory_of(doubles)},
         recv_doubles,
         2,
         memory_of(doubles),
         doubles_log,
         ""},
        {"DoublesReversedWhole",
         1,
         0,
         0,
         {reversed_elements(doubles)},
         recv_doubles,
         2,
         memory_of(doubles),
         doubles_log,
         ""},
        {"DoublesSplitInsideAnElement",
         1,
         0,
         0,
         {head(reversed_elements(doubles), 3), tail(reversed_elements(doubles), 3)},
         recv_doubles,
         2,
         memory_of(doubles),
         doubles_log,
         ""},
        {"FloatsLogged",
         0,
         0,
         0,
         {memory_of(std::vector<float>{1.5f, -0.25f})},
         into(&Client::recv_floats, 2),
         2,
         memory_of(std::vector<float>{1.5f, -0.25f}),
         "Server: received 2 floats - 1.500000 -0.250000 \n",
         ""},
        {"BytesUnsignedAndNeverReversed",
         1,
         0,
         0,
         {Bytes{1, 0xFF, 0, 0x80}},
         into(&Client::recv_bytes, 4),
         4,
         Bytes{1, 0xFF, 0, 0x80},
         "Server: received 4 bytes - 1 255 0 128 \n",
         ""},
        {"ZeroIntsMakeNoRead",
         0,
         0,
         0,
         {},
         into(&Client::recv_ints, 0),
         0,
         Bytes{},
         "Server: received 0 ints - \n",
         ""},
    };
}

class CountedReceiveTest : public PeerFixture, public testing::TestWithParam<CountedCase> {};

// Plays one case from first read to acknowledgement, with the client in the background and the
// peer on the test's thread.
TEST_P(CountedReceiveTest, GathersPlacesLogsThenAcknowledges) {
    const CountedCase& c = GetParam();
    session.client->swap_bytes = c.swap_bytes;
    // The errno matters only when a read is chosen to fail; with `interrupted_read` 0 no read
    // does.
    inject({.recv_chunk = c.recv_chunk, .fail_recv_call = c.interrupted_read, .fail_errno = EINTR});

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Bytes placed;
    // The receive blocks until the peer has written, so it needs its own thread. It writes
    // `placed` by reference, which may be looked at only after done.get().
    auto done = in_background([&] { return c.receive(*session.client, placed); });
    feed(c.chunks);
    // Arrives only when the transfer is complete: this is the client's half of the exchange.
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    // The client now waits for one byte from the peer; without this write done.get() below would
    // not return.
    session.peer.write(Bytes{0x00});
    EXPECT_EQ(done.get(), c.result);
    // Collected after done.get(), when the client has finished printing; earlier, lines could be
    // missing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log + exchange_log);
    EXPECT_EQ(placed, c.placed);
    EXPECT_FALSE(session.client->stream_lost());
    // The single acknowledgement byte was all the client had to send.
    EXPECT_TRUE(session.peer.quiet_for(20ms));
}

// The generator replaces gtest's numeric suffixes with the case names, so one case can be picked
// by name in a filter.
INSTANTIATE_TEST_SUITE_P(Receives, CountedReceiveTest, testing::ValuesIn(counted_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- String receives --------------------------------------------------------

struct StringCase {
    const char* name;
    int capacity;
    int interrupted_read;  // nonzero: this read (1-based) fails with EINTR
    std::vector<std::string> chunks;
    // Everything stored before the NUL, terminator included.
    std::string text;
    int result;  // the size of the last read
    std::string errors;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

// The terminator ends the string only as the last byte of a read: "p\nq" goes on, and "r\n" ends
// it. So these results depend on feed keeping chunks and reads aligned. Capacity 4 leaves room for
// three characters: after "pq" one is left, "r" fills it, and the receive ends without a
// terminator, returning 1 for that last read.
std::vector<StringCase> string_cases() {
    return {
        {"TerminatorEndsTheChunk", 16, 0, {"pqr\n"}, "pqr\n", 4, ""},
        {"TerminatorEndsTheSecondChunk", 16, 0, {"pq", "r\n"}, "pqr\n", 2, ""},
        {"TerminatorInsideAChunkDoesNotEnd", 16, 0, {"p\nq", "r\n"}, "p\nqr\n", 2, ""},
        {"CapacityReached", 4, 0, {"pq", "r"}, "pqr", 1, ""},
        {"InterruptedMidTransfer",
         16,
         2,
         {"pq", "r\n"},
         "pqr\n",
         2,
         "recv: Interrupted system call\n"},
    };
}

class StringReceiveTest : public PeerFixture, public testing::TestWithParam<StringCase> {};

// Same course as the counted test, but the result is the size of the last read, so the length of
// the text is checked through the log and the stored area.
TEST_P(StringReceiveTest, StoresUntilTerminatorOrCapacity) {
    const StringCase& c = GetParam();
    inject({.fail_recv_call = c.interrupted_read, .fail_errno = EINTR});
    std::vector<Bytes> chunks;
    for (const std::string& chunk : c.chunks) chunks.push_back(text_bytes(chunk));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Bytes placed;
    auto done = in_background([&] { return text_into(c.capacity)(*session.client, placed); });
    feed(chunks);
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    session.peer.write(Bytes{0x00});
    EXPECT_EQ(done.get(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    // The text is logged as received, so a stored '\n' appears inside the quotes, before the
    // line's own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Server: received '" + c.text + "'\n" + exchange_log);
    // Compares the whole area, so the bytes behind the NUL must still be 'U'.
    EXPECT_EQ(placed, stored_text(c.text, c.capacity));
    EXPECT_TRUE(session.peer.quiet_for(20ms));
}

INSTANTIATE_TEST_SUITE_P(Receives, StringReceiveTest, testing::ValuesIn(string_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The stream ending or failing mid-transfer ------------------------------

enum class Ending { close, reset, failed_read };

struct EndCase {
    const char* name;
    std::vector<Bytes> chunks;  // what arrives before the end
    // How the stream stops: an orderly close, a reset by the peer, or a read made to fail while
    // the connection stays up.
    Ending ending;
    Receive receive;
    int result;
    Bytes placed;
    // All of stdout, since no exchange follows; empty-handed receives still log their line.
    std::string log;
    std::string errors;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Elements cut off by the end are neither counted nor placed. Five bytes make one int and a spare
// byte: the result is 1, and the spare 0x55 must not show in `placed`. For strings the result is
// the last read's, so a close gives 0 and a reset -1, though "pq" is stored and logged either way.
std::vector<EndCase> end_cases() {
    const Bytes seven = native_bytes(7);
    const Bytes seven_and_a_byte{seven[0], seven[1], seven[2], seven[3], 0x55};
    // The two ints of the three that never arrived complete, at 4 bytes each.
    const Bytes zeros(8, 0);
    Bytes seven_then_zeros = seven;
    seven_then_zeros.insert(seven_then_zeros.end(), zeros.begin(), zeros.end());
    const Bytes half = native_bytes(0.5);
    return {
        {"IntsStreamClosed",
         {seven_and_a_byte},
         Ending::close,
         into(&Client::recv_ints, 3),
         1,
         seven_then_zeros,
         "Server: received 1 ints - 7 \n",
         "recv: connection closed by the server\n"},
        {"DoublesStreamReset",
         {half, Bytes{1, 2, 3}},
         Ending::reset,
         into(&Client::recv_doubles, 2),
         1,
         [&] {
             // The first double followed by eight zero bytes: the three bytes of the second one
             // are dropped.
             Bytes b = half;
             b.resize(16, 0);
             return b;
         }(),
         "Server: received 1 doubles - 5.000000e-01 \n",
         "recv: Connection reset by peer\n"},
        {"BytesReadFails",
         {Bytes{9, 0xFF}},
         Ending::failed_read,
         into(&Client::recv_bytes, 4),
         2,
         Bytes{9, 0xFF, 0, 0},
         "Server: received 2 bytes - 9 255 \n",
         "recv: Input/output error\n"},
        {"NothingArrives",
         {},
         Ending::close,
         into(&Client::recv_floats, 1),
         0,
         Bytes(4, 0),
         "Server: received 0 floats - \n",
         "recv: connection closed by the server\n"},
        {"StringStreamClosed",
         {text_bytes("pq")},
         Ending::close,
         text_into(8),
         0,
         stored_text("pq", 8),
         "Server: received 'pq'\n",
         "recv: connection closed by the server\n"},
        {"StringStreamReset",
         {text_bytes("pq")},
         Ending::reset,
         text_into(8),
         -1,
         stored_text("pq", 8),
         "Server: received 'pq'\n",
         "recv: Connection reset by peer\n"},
    };
}

class ReceiveEndTest : public PeerFixture, public testing::TestWithParam<EndCase> {};

// The receive ends at once with what came, marks the stream lost and runs
// no acknowledgement exchange.
TEST_P(ReceiveEndTest, EndsPromptlyWithWhatCame) {
    const EndCase& c = GetParam();
    // The read that meets the end: one past the last chunk, so read 2 after one chunk and read 1
    // when nothing arrives.
    const int reads = static_cast<int>(c.chunks.size()) + 1;
    inject({.fail_recv_call = c.ending == Ending::failed_read ? reads : 0, .fail_errno = EIO});

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Bytes placed;
    auto done = in_background([&] { return c.receive(*session.client, placed); });
    feed(c.chunks);
    // By now the earlier reads have returned every chunk, so closing or resetting cannot overtake
    // data the case expects to arrive.
    wait_for_reads(reads);
    // After an injected failure the peer stays connected, so nothing but the failed read can have
    // ended the receive.
    if (c.ending != Ending::failed_read) session.peer.close_connection(c.ending == Ending::reset);
    // Fatal on purpose: done.get() on a receive that is still waiting would block the test.
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(done.get(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    EXPECT_EQ(placed, c.placed);
    EXPECT_TRUE(session.client->stream_lost());
    // Silence can be checked only here, where the peer's connection is still open; in the other
    // endings the peer has closed it.
    if (c.ending == Ending::failed_read) {
        EXPECT_TRUE(session.peer.quiet_for(50ms));
    }
}

INSTANTIATE_TEST_SUITE_P(Receives, ReceiveEndTest, testing::ValuesIn(end_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Single cases -----------------------------------------------------------

class ReceiveTest : public PeerFixture, public testing::Test {};

// The client sends nothing until the whole transfer is in, then exactly one
// byte, and waits for exactly one: a second byte stays on the stream.
TEST_F(ReceiveTest, WireOrdering) {
    // No faults, only a fresh read count for feed and wait_for_reads.
    inject();
    testing::internal::CaptureStdout();
    Bytes placed;
    auto done = in_background([&] { return into(&Client::recv_ints, 3)(*session.client, placed); });
    feed({head(ints_wire, 5)});
    // Read 2 has begun, so the client has taken the first 5 of 12 bytes and is asking for more.
    wait_for_reads(2);
    EXPECT_TRUE(session.peer.quiet_for(100ms)) << "the client sent before the transfer was in";
    session.peer.write(tail(ints_wire, 5));
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    EXPECT_TRUE(session.peer.quiet_for(100ms)) << "the client sent more than one byte";
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "returned before the peer's byte";
    // Two bytes in one write: the exchange may take 0x07 only.
    session.peer.write(Bytes{0x07, 0x08});
    EXPECT_EQ(done.get(), 3);
    // Ends at once on the 0x08 left behind. Had the receive taken both bytes, this would wait for
    // a byte that does not come.
    auto next = in_background([&] { session.client->recv_ack(); });
    EXPECT_EQ(next.wait_for(2s), std::future_status::ready) << "the second byte was taken too";
    // The output is of no interest here, but the capture has to be ended: gtest allows one per
    // stream at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(placed, ints_wire);
}

// A read asks for no more than the transfer still needs: what follows it in
// the same write stays on the stream, the first byte taken as the peer's
// acknowledgement and the rest left for the next receive.
TEST_F(ReceiveTest, BytesBeyondTheTransferStayOnTheStream) {
    // Eight bytes of ints, then 0x2A in the place of the peer's acknowledgement, then three bytes
    // for the second receive.
    Bytes wire = memory_of(std::vector<int>{4, 5});
    wire.insert(wire.end(), {0x2A, 0x10, 0x20, 0x30});
    testing::internal::CaptureStdout();
    Bytes placed;
    auto done = in_background([&] { return into(&Client::recv_ints, 2)(*session.client, placed); });
    session.peer.write(wire);
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    // Returns without another write from the peer, because the acknowledgement was already waiting
    // behind the ints.
    EXPECT_EQ(done.get(), 2);
    EXPECT_EQ(placed, memory_of(std::vector<int>{4, 5}));

    auto next =
        in_background([&] { return into(&Client::recv_bytes, 3)(*session.client, placed); });
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    // The second receive used up the last three bytes, so this time the acknowledgement has to be
    // written.
    session.peer.write(Bytes{0x00});
    EXPECT_EQ(next.get(), 3);
    EXPECT_EQ(placed, (Bytes{0x10, 0x20, 0x30}));
    testing::internal::GetCapturedStdout();
}

// With room for the NUL alone, the one read asks for nothing: text is left
// empty and the string stays on the stream, where the exchange meets it.
TEST_F(ReceiveTest, CapacityOneStoresOnlyTheNul) {
    inject();
    testing::internal::CaptureStdout();
    Bytes placed;
    auto done = in_background([&] { return text_into(1)(*session.client, placed); });
    // The 'p' is not read as text. It is the byte the exchange then takes as the peer's
    // acknowledgement, which is why the test writes no other.
    feed({text_bytes("p")});
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    EXPECT_EQ(placed, Bytes{0});
    EXPECT_EQ(fault_injection::recv_calls(), 2) << "one read for the string, one for the ack";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Server: received ''\n" + exchange_log);
}

// 64,000 doubles fill assembly_buffer: they come in reads of at most 64,000
// bytes and are placed whole, every element reversed.
TEST_F(ReceiveTest, LargestNumericTransfer) {
    session.client->swap_bytes = 1;
    std::vector<double> expected(64000);
    // Element i holds i / 2, so neighbours differ and a misplaced element shows. The last one is
    // 31999.5, the 3.199950e+04 at the end of the log.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<double>(i) * 0.5;
    std::vector<double> values(expected.size());
    inject();
    testing::internal::CaptureStdout();
    // Called directly instead of through `into`, so the result can be compared as doubles.
    auto done = in_background([&] { return session.client->recv_doubles(values.data(), 64000); });
    // 512,000 bytes may be more than the socket buffers hold, so the receive must already be
    // running to drain them, or this write could block.
    session.peer.write(reversed_elements(expected));
    EXPECT_EQ(session.peer.read_exact(1), Bytes{0x2A});
    session.peer.write(Bytes{0x00});
    EXPECT_EQ(done.get(), 64000);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(values, expected);
    // Eight full reads and one for the acknowledgement make 9. It is a lower bound, since TCP may
    // deliver less than a read asks for.
    EXPECT_GE(fault_injection::recv_calls(), 512000 / 64000 + 1);
    const std::string start = "Server: received 64000 doubles - 0.000000e+00 5.000000e-01 ";
    EXPECT_EQ(log.substr(0, start.size()), start);
    const std::string end = "3.199950e+04 \n" + exchange_log;
    // Guards the substr below: with a shorter log the subtraction would wrap around and substr
    // would throw.
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

// The null pointers show that a refusal comes before the destination is touched. The limits are
// tested one element over: 128,000 ints or floats of 4 bytes, or 64,000 doubles of 8, are exactly
// 512,000 bytes.
TEST_F(ReceiveTest, BadArgumentsAreRefusedWithoutReadOrExchange) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    char text[4];
    EXPECT_EQ(session.client->recv_ints(nullptr, -1), -1);
    EXPECT_EQ(session.client->recv_floats(nullptr, -2), -1);
    EXPECT_EQ(session.client->recv_doubles(nullptr, -3), -1);
    EXPECT_EQ(session.client->recv_bytes(nullptr, -4), -1);
    EXPECT_EQ(session.client->recv_string(text, 0, '\n'), -1);
    EXPECT_EQ(session.client->recv_string(text, -5, '\n'), -1);
    EXPECT_EQ(session.client->recv_ints(nullptr, 128001), -1);
    EXPECT_EQ(session.client->recv_floats(nullptr, 128001), -1);
    EXPECT_EQ(session.client->recv_doubles(nullptr, 64001), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recv ints: negative count -1, nothing received\n"
              "recv floats: negative count -2, nothing received\n"
              "recv doubles: negative count -3, nothing received\n"
              "recv bytes: negative count -4, nothing received\n"
              "recv string: capacity 0 is below 1, nothing received\n"
              "recv string: capacity -5 is below 1, nothing received\n"
              "recv ints: count 128001 is over 512000 bytes, nothing received\n"
              "recv floats: count 128001 is over 512000 bytes, nothing received\n"
              "recv doubles: count 64001 is over 512000 bytes, nothing received\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(session.peer.quiet_for(50ms));
    // A refused argument is the caller's error and leaves the connection usable.
    EXPECT_FALSE(session.client->stream_lost());
}

// Once the stream is lost, receives return at once: nothing is read, logged
// or sent, and the string is left empty.
TEST_F(ReceiveTest, LostStreamReturnsAtOnce) {
    testing::internal::CaptureStderr();
    session.peer.close_connection();
    // Meets the closed stream and so marks it lost, before any receive under test runs.
    session.client->recv_ack();
    ASSERT_TRUE(session.client->stream_lost());
    testing::internal::GetCapturedStderr();

    // Restarts the read count, so the 0 checked below covers just the two receives.
    inject();
    testing::internal::CaptureStdout();
    // Filled beforehand, so that an untouched array and an emptied string can be told from ones
    // that happened to be zero.
    int values[2] = {5, 6};
    char text[4] = "abc";
    // 0 rather than -1: the arguments are fine, there is just nothing to receive.
    EXPECT_EQ(session.client->recv_ints(values, 2), 0);
    EXPECT_EQ(session.client->recv_string(text, 4, '\n'), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fault_injection::recv_calls(), 0);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(text[0], '\0');
}

}  // namespace
