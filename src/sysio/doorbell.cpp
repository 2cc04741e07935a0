/*
 * Uses a pipe's readable state as the wake-up: rings pile up as bytes, and one drain clears them
 * together.
 */
#include "sysio/doorbell.h"

#include "sysio/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sysio {

Doorbell::~Doorbell() {
    for (int fd : fds_) {
        if (fd >= 0) close_descriptor(fd);
    }
}

Error Doorbell::open() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == -1) return Error{"pipe", errno};
    return {};
}

void Doorbell::ring() noexcept {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fds_[1], &byte, 1);
}

void Doorbell::drain() noexcept {
    char bytes[64];
    // Ends on the empty pipe's EAGAIN, which relies on O_NONBLOCK from open().
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace sysio
