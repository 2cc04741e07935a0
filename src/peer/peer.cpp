// The Peer's transfers: each one's payload and its side of the exchange.
#include <pathrelay/peer.h>

#include "sysio/failure.h"
#include "sysio/fd.h"
#include "sysio/stream.h"

#include <algorithm>
#include <cstring>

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

Peer::Failure Peer::receive_exact(void* data, std::size_t size, PeerError::Step step) {
    return Failure::of(sysio::read_exact(fd_, data, size, wait_limit()), step, size);
}

Peer::Failure Peer::send_exact(const void* data, std::size_t size, PeerError::Step step) {
    return Failure::of(sysio::send_all(fd_, data, size, wait_limit()), step, size);
}

Peer::Failure Peer::take_client_ack() {
    return receive_exact(&client_ack_, 1, PeerError::Step::client_ack);
}

Peer::Failure Peer::send_our_ack() {
    return send_exact(&acknowledgement_byte, 1, PeerError::Step::our_ack);
}

// Rejects a bad count before any byte moves, so the stream stays where it was. A negative count is
// recorded as 0 expected bytes, since converting -1 to size_t would give a huge number.
int Peer::refuse(int count) {
    stopped_by(
        Failure::refused(PeerError::Step::none, static_cast<std::size_t>(count < 0 ? 0 : count)));
    return -1;
}

int Peer::recv_opening_byte() {
    error_ = {};
    // Unsigned, so a received 0xFF is returned as 255 and can't be mistaken for the -1 of a
    // failure.
    unsigned char byte = 0;
    if (stopped_by(receive_exact(&byte, 1, PeerError::Step::opening_byte))) return -1;
    return byte;
}

// The receiver of a payload writes its byte first and then reads the client's; send() does the two
// in the opposite order. If both ends began by reading, each would wait for the other. When our
// byte can't be sent, the client's is not waited for.
bool Peer::finish_receive() {
    error_ = {};
    return !stopped_by(send_our_ack()) && !stopped_by(take_client_ack());
}

// Elements of one byte turn out the same reversed, so raw bytes need no
// case of their own.
int Peer::receive(void* values, int count, std::size_t element_size, bool acknowledge) {
    error_ = {};
    if (count < 0) return refuse(count);
    const std::size_t size = static_cast<std::size_t>(count) * element_size;
    if (stopped_by(receive_exact(values, size, PeerError::Step::payload))) return -1;
    // The payload is complete by now and is turned around in place, one element at a time: with
    // 4-byte elements, 01 02 03 04 becomes 04 03 02 01.
    if (swap_bytes != 0 && element_size > 1) {
        auto* bytes = static_cast<unsigned char*>(values);
        for (std::size_t at = 0; at < size; at += element_size) {
            std::reverse(bytes + at, bytes + at + element_size);
        }
    }
    // Without acknowledge the transfer stays open, so the caller can judge the value first and
    // then either call finish_receive() or give up.
    if (acknowledge && !finish_receive()) return -1;
    return count;
}

// Builds the reversed copy in staging_, a piece at a time.
Peer::Failure Peer::send_reversed(const unsigned char* values, std::size_t count,
                                  std::size_t size) {
    // Whole elements per piece, so that none is split between two sends: a 20-byte buffer would
    // take two 8-byte elements and leave 4 bytes unused. A count of 0 skips the loop and sends no
    // payload.
    const std::size_t per_piece = sizeof staging_ / size;
    std::size_t moved = 0;
    for (std::size_t first = 0; first < count; first += per_piece) {
        const std::size_t in_piece = std::min(per_piece, count - first);
        for (std::size_t i = 0; i < in_piece; ++i) {
            const unsigned char* element = values + (first + i) * size;
            std::reverse_copy(element, element + size, staging_ + i * size);
        }
        if (Failure failure = send_exact(staging_, in_piece * size, PeerError::Step::payload)) {
            // The failure knows just its own piece, so it is widened to the whole payload: 1000
            // bytes from earlier pieces and 24 from this one are reported as 1024 moved.
            failure.bytes_moved += moved;
            failure.bytes_expected = count * size;
            return failure;
        }
        moved += in_piece * size;
    }
    return {};
}

int Peer::send(const void* values, int count, std::size_t element_size) {
    error_ = {};
    if (count < 0) return refuse(count);
    const auto* bytes = static_cast<const unsigned char*>(values);
    const std::size_t n = static_cast<std::size_t>(count);
    // Single bytes and unswapped values go straight from the caller's memory; the copy through
    // staging_ is made when there is something to reverse. The caller's values are not changed
    // either way.
    const Failure sent = swap_bytes != 0 && element_size > 1
                             ? send_reversed(bytes, n, element_size)
                             : send_exact(bytes, n * element_size, PeerError::Step::payload);
    // The reverse of finish_receive(): the client has the payload, so its byte comes first and
    // ours answers it.
    if (stopped_by(sent) || stopped_by(take_client_ack()) || stopped_by(send_our_ack())) return -1;
    return count;
}

int Peer::recv_ints(int* values, int count) { return receive(values, count, 4, true); }
int Peer::recv_floats(float* values, int count) { return receive(values, count, 4, true); }
int Peer::recv_doubles(double* values, int count) { return receive(values, count, 8, true); }
int Peer::recv_bytes(char* values, int count) { return receive(values, count, 1, true); }
int Peer::recv_ints_open(int* values, int count) { return receive(values, count, 4, false); }

// Stores at most `room` bytes but consumes all `count` from the stream, so the next read starts at
// the next transfer. With room 4096 and count 10000, the first 4096 bytes land in values and 5904
// pass through staging_. The result is count, not the number kept, so the caller has to work out
// how much of values is filled.
int Peer::recv_bytes_kept(char* values, int room, int count) {
    error_ = {};
    if (count < 0 || room < 0) return refuse(count);
    const std::size_t total = static_cast<std::size_t>(count);
    const std::size_t kept = std::min(total, static_cast<std::size_t>(room));
    if (stopped_by(receive_exact(values, kept, PeerError::Step::payload))) return -1;
    for (std::size_t done = kept; done < total;) {
        const std::size_t piece = std::min(sizeof staging_, total - done);
        if (Failure failure = receive_exact(staging_, piece, PeerError::Step::payload)) {
            // Bytes read before this piece, the kept ones included, count as moved.
            failure.bytes_moved += done;
            failure.bytes_expected = total;
            stopped_by(failure);
            return -1;
        }
        done += piece;
    }
    if (!finish_receive()) return -1;
    return count;
}

int Peer::send_ints(const int* values, int count) { return send(values, count, 4); }
int Peer::send_floats(const float* values, int count) { return send(values, count, 4); }
int Peer::send_doubles(const double* values, int count) { return send(values, count, 8); }
int Peer::send_bytes(const char* values, int count) { return send(values, count, 1); }

// Two writes but a single acknowledgement exchange, so the client sees one transfer. The
// terminator counts in the result: "abc" returns 4. It is sent even when the text is empty.
int Peer::send_string(const char* text, char terminator) {
    error_ = {};
    const std::size_t length = std::strlen(text);
    // The text and its terminator in one transfer, the way recv_string
    // gathers them.
    if (stopped_by(send_exact(text, length, PeerError::Step::payload))) return -1;
    if (Failure failure = send_exact(&terminator, 1, PeerError::Step::payload)) {
        failure.bytes_moved += length;
        failure.bytes_expected = length + 1;
        stopped_by(failure);
        return -1;
    }
    if (stopped_by(take_client_ack()) || stopped_by(send_our_ack())) return -1;
    return static_cast<int>(length + 1);
}
