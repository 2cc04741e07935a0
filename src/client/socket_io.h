// The socket calls of the client, in one place.
//
// Every call passes MSG_NOSIGNAL where it sends on the stream, so a server
// that has gone away gives EPIPE instead of killing the process with SIGPIPE.
#pragma once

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

// Sends all `size` bytes: follows up short counts and retries EINTR. Stops
// at the first real error, reporting how much had gone before it.
Outcome send_all(int fd, const void* data, size_t size);

// One recv call of at most `size` bytes. 0 bytes and no error is the end of
// the stream. EINTR is returned like any failure: callers decide whether an
// interrupted read counts.
Outcome receive_once(int fd, void* buffer, size_t size);

// Writes "label: <system error text>" to standard error for `error`.
void report_failure(const char* label, int error);

}  // namespace client_io
