// The socket calls of the client, in one place.
//
// Every call passes MSG_NOSIGNAL where it sends on the stream, so a server
// that has gone away gives EPIPE instead of killing the process with SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>

namespace client_io {

// What one step did: the bytes moved, or the errno of its failure (0 when it
// succeeded). `error` is captured right after the failing call, before
// anything else can change errno.
struct Outcome {
    ssize_t bytes = 0;
    int error = 0;
    bool failed() const { return error != 0; }
};

// Connects `fd` to `destination`. A connect interrupted by a signal goes on
// in the background; this waits for it to finish and returns its result.
Outcome connect_stream(int fd, const sockaddr_in& destination);

// Sends all `size` bytes: follows up short counts and retries EINTR. Stops
// at the first real error, reporting how much had gone before it.
Outcome send_all(int fd, const void* data, size_t size);

// One recv call of at most `size` bytes. 0 bytes and no error is the end of
// the stream. EINTR is returned like any failure: callers decide whether an
// interrupted read counts.
Outcome receive_once(int fd, void* buffer, size_t size);

// One sendto call of a whole datagram to `destination`. A datagram goes
// whole or not at all, so there is no short count to follow up.
Outcome send_datagram(int fd, const void* data, size_t size, const sockaddr_in& destination);

// One recvfrom call of at most `size` bytes; `sender` gets the source's
// address. A datagram longer than `size` is cut, and its rest is lost.
Outcome receive_datagram(int fd, void* buffer, size_t size, sockaddr_in& sender);

// Writes "label: <system error text>" to standard error for `error`.
void report_failure(const char* label, int error);

}  // namespace client_io
