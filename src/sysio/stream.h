// Moving bytes over a connected stream socket, and waiting for it.
//
// Sends pass MSG_NOSIGNAL: a peer that has gone away gives EPIPE, never
// SIGPIPE. The end of the stream is an outcome of its own, not an error.
#pragma once

#include "sysio/error.h"

#include <cstddef>

namespace sysio {

// Wait for ever: the wait limit of a blocking call.
inline constexpr int no_limit = -1;

// How moving bytes ended.
struct Transfer {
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
// the caller decides whether an interrupted read counts.
Transfer read_once(int fd, void* data, std::size_t size);

// read_once that leaves the bytes on the stream for the next read.
Transfer peek_once(int fd, void* data, std::size_t size);

// What waiting for a descriptor came to.
struct Wait {
    enum class Outcome { ready, timed_out, failed };
    Outcome outcome = Outcome::ready;
    Error error;  // set when failed

    bool ready() const noexcept { return outcome == Outcome::ready; }
};

// Milliseconds of a clock that only goes forward, for deadlines that span
// several waits.
long long monotonic_ms();

// Waits until `fd` can be read (or has ended or failed, which a read then
// tells), or `limit` milliseconds have passed (no_limit: for ever). EINTR
// is retried with the time still left.
Wait wait_readable(int fd, int limit);
// The same for writing.
Wait wait_writable(int fd, int limit);

// Waits until `fd` is readable (true) or `stop_fd` is (false), for ever;
// a failed wait is false with `error` set.
bool wait_readable_or_stop(int fd, int stop_fd, Error& error);

}  // namespace sysio
