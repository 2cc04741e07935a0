// libFuzzer target: one typed receive per input, over a real loopback
// connection, with fuzzed data, chunking, failed reads, arguments and peer
// ending.
//
// The peer is played on the fuzzer's own thread: it writes everything before
// the receive starts (the data, perhaps an acknowledgement byte, then the
// end of its side), so the receive can never wait for ever, and the run of
// one input depends on the input alone. Reads are cut into chunks and failed
// by the fault-injection wrappers. Beyond the sanitizers, each run checks
// that the results stay in their ranges and that what was placed is what
// the peer sent.
//
// Input layout (missing bytes read as zero):
//   0      operation: string, ints, floats, doubles, bytes (modulo 5)
//   1      swap_bytes
//   2      terminator
//   3      peer ending: acknowledgement byte then close, close, reset (modulo 3)
//   4      most bytes one read delivers (0: no limit)
//   5      bits 0-3: the read (1-based) that fails, 0 for none; bits 4-5: its
//          errno (EINTR, EIO, ECONNRESET, EAGAIN); bit 6: every other read is
//          interrupted
//   6-9    count or capacity, signed, little-endian; above 200,000 it is
//          taken modulo 200,001
//   10-    the data the peer sends
#include <pathrelay/client.h>
#include "support/fault_injection.h"
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr std::size_t header_size = 10;
// What fits the loopback socket buffers while nobody reads yet.
constexpr std::size_t most_data = 16000;
constexpr std::uint8_t peer_ack = 0x06;

// An empty `error` is a stream that ended.
[[noreturn]] void fail(const char* what, const sysio::Error& error) {
    if (error) {
        std::fprintf(stderr, "receive_fuzz: %s: %s: %s\n", what, error.call,
                     std::strerror(error.number));
    } else {
        std::fprintf(stderr, "receive_fuzz: %s: the stream ended\n", what);
    }
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "receive_fuzz: broken: %s\n", what);
        std::abort();
    }
}

sysio::Fd listener;
int listener_port = 0;

void open_listener() {
    auto listening = sysio::listen_stream(sysio::ipv4(INADDR_LOOPBACK, 0), 4);
    if (!listening.ok()) fail("listen", listening.error);
    listener = std::move(listening.value);
    const auto address = sysio::local_address(listener.get());
    if (!address.ok()) fail("listen", address.error);
    listener_port = ntohs(address.value.sin_port);
}

// Closes with a reset: no TIME_WAIT is left behind, so millions of runs do not
// use up the loopback's ports.
void abort_connection(sysio::Fd& fd) {
    const sysio::Error error = sysio::set_abort_on_close(fd.get());
    if (error) fail("abort", error);
    fd.reset();
}

struct Input {
    int operation;
    int swap_bytes;
    char terminator;
    int ending;
    std::size_t recv_chunk;
    int failing_read;
    int failing_errno;
    bool interrupt_alternate;
    int count;
    std::string wire;  // every byte the peer sends
};

Input parse(const std::uint8_t* data, std::size_t size) {
    std::uint8_t h[header_size] = {};
    std::memcpy(h, data, std::min(size, header_size));
    static constexpr int errnos[] = {EINTR, EIO, ECONNRESET, EAGAIN};
    Input in;
    in.operation = h[0] % 5;
    in.swap_bytes = h[1];
    in.terminator = static_cast<char>(h[2]);
    in.ending = h[3] % 3;
    in.recv_chunk = h[4];
    in.failing_read = h[5] & 0x0F;
    in.failing_errno = errnos[(h[5] >> 4) & 3];
    in.interrupt_alternate = (h[5] & 0x40) != 0;
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i) raw = raw << 8 | h[6 + i];
    in.count = static_cast<int>(raw);
    if (in.count > 200000) in.count %= 200001;
    if (size > header_size) {
        const std::size_t data_size = std::min(size - header_size, most_data);
        in.wire.assign(reinterpret_cast<const char*>(data) + header_size, data_size);
    }
    if (in.ending == 0) in.wire.push_back(static_cast<char>(peer_ack));
    return in;
}

// The receive's destination: exactly the stated room, so any write past it
// is caught; none at all where the receive must refuse and touch nothing.
template <typename T>
std::unique_ptr<T[]> room_for(int count, bool accepted) {
    if (!accepted) return nullptr;
    return std::make_unique<T[]>(static_cast<std::size_t>(count));
}

// A counted receive: at most `count` elements, and the first `result` of them
// are the wire's first bytes, element by element reversed when asked.
template <typename T>
void counted(Client& client, const Input& in, int (Client::*operation)(T*, int)) {
    const int size = sizeof(T);
    const bool accepted = in.count >= 0 && (size == 1 || in.count <= Client::buffer_size / size);
    auto values = room_for<T>(in.count, accepted);
    const int result = (client.*operation)(values.get(), in.count);
    if (!accepted) {
        check(result == -1, "a bad count is refused");
        return;
    }
    check(result >= 0 && result <= in.count, "count placed");
    check(result == in.count || client.stream_lost(), "a short receive loses the stream");
    check(static_cast<std::size_t>(result) * size <= in.wire.size(), "placed more than was sent");
    const auto* placed = reinterpret_cast<const char*>(values.get());
    const bool reversed = size > 1 && in.swap_bytes != 0;
    for (int i = 0; i < result * size; ++i) {
        const int from = reversed ? i - i % size + size - 1 - i % size : i;
        check(placed[i] == in.wire[static_cast<std::size_t>(from)],
              "placed bytes are the sent bytes");
    }
}

void string_receive(Client& client, const Input& in) {
    const int capacity = in.count;
    auto text = room_for<char>(capacity, capacity >= 1);
    const int result = client.recv_string(text.get(), capacity, in.terminator);
    if (capacity < 1) {
        check(result == -1, "a bad capacity is refused");
        return;
    }
    const std::size_t stored = std::strlen(text.get());  // stops at a NUL that came too
    check(stored < static_cast<std::size_t>(capacity), "the NUL is within the capacity");
    check(result >= -1 && result < capacity, "the last read's size");
    check(in.wire.compare(0, stored, text.get(), stored) == 0, "stored bytes are the sent bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client's log goes nowhere; its error lines are left to libFuzzer's
    // -close_fd_mask.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("freopen", {"freopen", errno});
    open_listener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = parse(data, size);

    // libFuzzer's timer signal interrupts blocking calls, and the setup's own
    // calls do not retry. The setup cannot hang, so the signal waits until
    // the receive, where interrupted reads are part of what is tested.
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &timer_signal, nullptr);

    // The connect completes in the listener's backlog, before the accept.
    auto client = std::make_unique<Client>(listener_port, 0, "127.0.0.1", 1);
    auto accepted = sysio::accept_stream(listener.get());
    if (!accepted.ok()) fail("accept", accepted.error);
    sysio::Fd peer = std::move(accepted.value.connection);
    std::uint8_t opening;
    const sysio::Transfer opened = sysio::read_exact(peer.get(), &opening, 1);
    if (!opened.complete()) fail("opening byte", opened.error);

    const sysio::Transfer sent = sysio::send_all(peer.get(), in.wire.data(), in.wire.size());
    if (sent.failed()) fail("peer send", sent.error);
    if (in.ending == 2) {
        abort_connection(peer);
    } else if (const sysio::Error ended = sysio::end_sending(peer.get())) {
        fail("shutdown", ended);
    }

    pthread_sigmask(SIG_UNBLOCK, &timer_signal, nullptr);
    client->swap_bytes = in.swap_bytes;
    fault_injection::install({.fd = client->stream_socket,
                              .recv_chunk = in.recv_chunk,
                              .interrupt_alternate = in.interrupt_alternate,
                              .fail_recv_call = in.failing_read,
                              .fail_errno = in.failing_errno});
    switch (in.operation) {
        case 0:
            string_receive(*client, in);
            break;
        case 1:
            counted(*client, in, &Client::recv_ints);
            break;
        case 2:
            counted(*client, in, &Client::recv_floats);
            break;
        case 3:
            counted(*client, in, &Client::recv_doubles);
            break;
        default:
            counted(*client, in, &Client::recv_bytes);
            break;
    }
    fault_injection::clear();

    if (in.ending != 2) abort_connection(peer);
    client.reset();
    return 0;
}
