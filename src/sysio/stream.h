// Moving bytes over a connected stream socket.
//
// Sends pass MSG_NOSIGNAL: a peer that has gone away gives EPIPE, never
// SIGPIPE. The end of the stream is an outcome of its own, not an error.
#pragma once

#include "sysio/error.h"
#include "sysio/wait.h"

#include <cstddef>

namespace sysio {

// How moving bytes ended.
struct [[nodiscard]] Transfer {
    enum class Outcome {
        complete,   // every byte asked for moved (for one read: at least one)
        ended,      // the peer closed the stream first
        timed_out,  // the wait limit passed with no byte moving
        failed,     // a call failed: see `error`
    };
    Outcome outcome = Outcome::complete;
    std::size_t moved = 0;  // bytes moved before it stopped
    Error error;            // set when failed

    bool complete() const noexcept { return outcome == Outcome::complete; }
    bool ended() const noexcept { return outcome == Outcome::ended; }
    bool timed_out() const noexcept { return outcome == Outcome::timed_out; }
    bool failed() const noexcept { return outcome == Outcome::failed; }
};

// Sends all `size` bytes: short counts are followed up and EINTR retried;
// stops at the first real failure. A size of 0 still makes one call, so a
// dead descriptor is reported whatever the size. With a `limit` in
// milliseconds, a wait of that long with no byte going out times out.
Transfer send_all(int fd, const void* data, std::size_t size, int limit = no_limit);

// Reads exactly `size` bytes unless the peer ends the stream, a call fails
// or, with a `limit` in milliseconds, no byte comes for that long. EINTR is
// retried.
Transfer read_exact(int fd, void* data, std::size_t size, int limit = no_limit);

// One recv call of at most `size` bytes: complete with `moved` bytes, or the
// end of the stream, or a failure. EINTR is a failure like any other here:
// the caller decides whether an interrupted read counts. With a deadline,
// the call first waits for bytes until then, and times out when none came;
// without one it makes no call but the recv.
Transfer read_once(int fd, void* data, std::size_t size, Deadline deadline = Deadline::never());

// read_once that leaves the bytes on the stream for the next read.
Transfer peek_once(int fd, void* data, std::size_t size);

// The wait before one call of a transfer under a deadline, told as a
// transfer of nothing: complete when `fd` has one of `events` and the call
// may go ahead, else timed out, or failed with poll's Error. Without a
// deadline it makes no call and is complete.
Transfer wait_before_call(int fd, short events, Deadline deadline);

}  // namespace sysio
