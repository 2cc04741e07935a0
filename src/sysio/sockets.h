// Making, naming and connecting IPv4 sockets.
//
// A call that makes a descriptor returns it owned, or the Error of the call
// that failed; a call that only acts returns its Error, empty when it
// succeeded. Every descriptor is made close-on-exec.
#pragma once

#include "sysio/address.h"
#include "sysio/error.h"
#include "sysio/fd.h"
#include "sysio/wait.h"

#include <netinet/in.h>

namespace sysio {

// A new IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM).
ErrorOr<Fd> open_socket(int type);

// Every transfer is a small message answered by one byte: without
// TCP_NODELAY, Nagle's algorithm meets the peer's delayed acknowledgement
// and each transfer stalls for tens of milliseconds.
Error set_no_delay(int fd);
// A server restarted right after a run must not wait out TIME_WAIT.
Error set_reuse_address(int fd);
// Calls on `fd` return EAGAIN rather than block.
Error set_nonblocking(int fd);

Error bind_to(int fd, const sockaddr_in& address);
Error listen_on(int fd, int backlog);

// A TCP socket listening on `at` (port 0: the system picks one), with
// SO_REUSEADDR set.
ErrorOr<Fd> listen_stream(const sockaddr_in& at, int backlog);
// A UDP socket bound to `at`, without SO_REUSEADDR: on UDP that option
// lets another socket that sets it too bind the same port and take its
// datagrams, where on TCP it only skips TIME_WAIT.
ErrorOr<Fd> bind_datagram(const sockaddr_in& at);

// The address `fd` is bound to, with the port the system chose.
ErrorOr<sockaddr_in> local_address(int fd);

// Connects `fd` to `destination`. A connect interrupted by a signal goes on
// in the background; this waits for it to finish and returns its result.
// With a deadline, a connect not made by then fails with ETIMEDOUT.
Error connect_stream(int fd, const sockaddr_in& destination, Deadline deadline = Deadline::never());

// A connection taken off a listener, and where it comes from.
struct Accepted {
    Fd connection;
    sockaddr_in peer{};
};

// Takes the next connection off `listener`, with TCP_NODELAY set, and
// non-blocking when asked (for an event loop). Interrupted calls and
// connections aborted while they waited in the queue are retried; any other
// failure, EAGAIN on a non-blocking listener included, is the caller's to
// handle.
ErrorOr<Accepted> accept_stream(int listener, bool nonblocking = false);

// Ends both directions of a connection, waking every call blocked on it.
// Async-signal-safe; the result is not examined.
void shut_down(int fd) noexcept;
// Ends the sending direction: the peer reads the end of the stream.
Error end_sending(int fd);

}  // namespace sysio
