// The Peer's transfers: the exchange engine driven by blocking calls.
#include <pathrelay/peer.h>

#include "peer/exchange.h"
#include "sysio/failure.h"
#include "sysio/fd.h"
#include "sysio/stream.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// PeerError as it has always been filled: the call only for a system
// failure, the end of the stream as the client's doing.
PeerError public_error(const sysio::Failure<PeerError::Step>& failure) {
    using Cause = sysio::Failure<PeerError::Step>::Cause;
    PeerError error;
    switch (failure.cause) {
        case Cause::none:
            // Nothing failed, so the default-constructed error goes back without a step or byte
            // counts.
            return error;
        case Cause::system:
        case Cause::lookup:  // the peer looks nothing up
            error.cause = PeerError::Cause::system;
            error.call = failure.error.call;
            break;
        case Cause::ended:
            error.cause = PeerError::Cause::closed_by_client;
            break;
        case Cause::timed_out:
            error.cause = PeerError::Cause::timed_out;
            break;
        case Cause::refused:
            error.cause = PeerError::Cause::refused;
            break;
    }
    // These are filled for whichever cause was chosen above; the call name is set for system
    // failures alone.
    error.step = failure.step;
    error.number = failure.error.number;
    error.bytes_moved = failure.bytes_moved;
    error.bytes_expected = failure.bytes_expected;
    return error;
}

using Failure = sysio::Failure<PeerError::Step>;

// Why a transfer stopped short, at the step the exchange stands at: `moved`
// more of the step's bytes went before it stopped.
Failure stopped_at(const peer::Exchange& exchange, const sysio::Transfer& transfer,
                   std::size_t moved) {
    const peer::Progress progress = exchange.progress();
    Failure failure = Failure::of(transfer, progress.step, progress.expected);
    failure.bytes_moved = progress.moved + moved;
    return failure;
}

// Runs the request in hand to its end on `fd`, each wait under `limit`
// milliseconds; bytes pass through `staging` (received ones in pieces of
// its size, never more than the request takes; reversed ones as they are
// built).
Failure run(int fd, int limit, peer::Exchange& exchange, std::span<unsigned char> staging) {
    for (;;) {
        switch (exchange.need()) {
            case peer::Need::nothing:
                return {};
            case peer::Need::output: {
                const std::span<const unsigned char> bytes = exchange.output(staging);
                // An empty payload is one call all the same, so that a dead
                // descriptor is reported whatever the size.
                const sysio::Transfer sent = sysio::send_all(fd, bytes.data(), bytes.size(), limit);
                if (!sent.complete()) return stopped_at(exchange, sent, sent.moved);
                (void)exchange.wrote(sent.moved);
                break;
            }
            case peer::Need::input: {
                const std::size_t piece = std::min(exchange.wanted(), staging.size());
                const sysio::Transfer read = sysio::read_exact(fd, staging.data(), piece, limit);
                std::size_t taken = 0;
                (void)exchange.feed(staging.first(read.moved), taken);
                if (!read.complete()) return stopped_at(exchange, read, 0);
                break;
            }
        }
    }
}

}  // namespace

// Takes over the descriptor: the destructor closes it unless release() was called first.
Peer::Peer(int fd) : fd_(fd) {}

Peer::~Peer() {
    if (fd_ >= 0) sysio::close_descriptor(fd_);
}

int Peer::release() {
    const int fd = fd_;
    // The -1 tells the destructor that there is nothing left to close.
    fd_ = -1;
    return fd;
}

// Records a failure as the public error and answers whether there was one, so callers can chain
// steps with || and stop at the first that fails. An empty failure leaves error_ untouched, which
// is why each public operation clears it at its start.
bool Peer::stopped_by(const Failure& failure) {
    if (!failure) return false;
    error_ = public_error(failure);
    return true;
}

// Zero and negative limits both mean waiting without end.
int Peer::wait_limit() const { return idle_limit_ > 0 ? idle_limit_ : sysio::no_limit; }

// Rejects a bad count before any byte moves, so the stream stays where it was. A negative count is
// recorded as 0 expected bytes, since converting -1 to size_t would give a huge number.
int Peer::refuse(int count) {
    stopped_by(
        Failure::refused(PeerError::Step::none, static_cast<std::size_t>(count < 0 ? 0 : count)));
    return -1;
}

int Peer::recv_opening_byte() {
    error_ = {};
    peer::Exchange exchange;
    exchange.take_opening_byte();
    if (stopped_by(run(fd_, wait_limit(), exchange, staging_))) return -1;
    return exchange.opening_byte();
}

bool Peer::finish_receive() {
    error_ = {};
    peer::Exchange exchange;
    exchange.finish_receive();
    const Failure failure = run(fd_, wait_limit(), exchange, staging_);
    client_ack_ = exchange.client_ack();
    return !stopped_by(failure);
}

int Peer::receive(void* values, int count, std::size_t element_size, bool acknowledge) {
    error_ = {};
    if (count < 0) return refuse(count);
    const std::size_t size = static_cast<std::size_t>(count) * element_size;
    peer::Exchange exchange;
    exchange.set_swap(swap_bytes != 0);
    exchange.receive({static_cast<unsigned char*>(values), size}, size, element_size, acknowledge);
    const Failure failure = run(fd_, wait_limit(), exchange, staging_);
    if (acknowledge) client_ack_ = exchange.client_ack();
    if (stopped_by(failure)) return -1;
    return count;
}

int Peer::send(const void* values, int count, std::size_t element_size) {
    error_ = {};
    if (count < 0) return refuse(count);
    const std::size_t size = static_cast<std::size_t>(count) * element_size;
    peer::Exchange exchange;
    exchange.set_swap(swap_bytes != 0);
    exchange.send({static_cast<const unsigned char*>(values), size}, element_size);
    const Failure failure = run(fd_, wait_limit(), exchange, staging_);
    client_ack_ = exchange.client_ack();
    if (stopped_by(failure)) return -1;
    return count;
}

int Peer::recv_ints(int* values, int count) { return receive(values, count, 4, true); }
int Peer::recv_floats(float* values, int count) { return receive(values, count, 4, true); }
int Peer::recv_doubles(double* values, int count) { return receive(values, count, 8, true); }
int Peer::recv_bytes(char* values, int count) { return receive(values, count, 1, true); }
int Peer::recv_ints_open(int* values, int count) { return receive(values, count, 4, false); }

int Peer::recv_bytes_kept(char* values, int room, int count) {
    error_ = {};
    if (count < 0 || room < 0) return refuse(count);
    const std::size_t total = static_cast<std::size_t>(count);
    peer::Exchange exchange;
    exchange.receive({reinterpret_cast<unsigned char*>(values), static_cast<std::size_t>(room)},
                     total, 1, true);
    const Failure failure = run(fd_, wait_limit(), exchange, staging_);
    client_ack_ = exchange.client_ack();
    if (stopped_by(failure)) return -1;
    return count;
}

int Peer::send_ints(const int* values, int count) { return send(values, count, 4); }
int Peer::send_floats(const float* values, int count) { return send(values, count, 4); }
int Peer::send_doubles(const double* values, int count) { return send(values, count, 8); }
int Peer::send_bytes(const char* values, int count) { return send(values, count, 1); }

int Peer::send_string(const char* text, char terminator) {
    error_ = {};
    const std::size_t length = std::strlen(text);
    peer::Exchange exchange;
    // The text and its terminator in one transfer, the way recv_string
    // gathers them.
    exchange.send({reinterpret_cast<const unsigned char*>(text), length}, 1,
                  static_cast<unsigned char>(terminator));
    const Failure failure = run(fd_, wait_limit(), exchange, staging_);
    client_ack_ = exchange.client_ack();
    if (stopped_by(failure)) return -1;
    return static_cast<int>(length + 1);
}
