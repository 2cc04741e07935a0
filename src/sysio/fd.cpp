#include "sysio/fd.h"

#include <unistd.h>

#include <cerrno>

namespace sysio {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() noexcept {
    if (fd_ >= 0) close_descriptor(fd_);
    fd_ = -1;
}

Error Fd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) == -1) return Error{"close", errno};
    return {};
}

// No retry on EINTR: the descriptor is gone whatever close says, and a
// second close could hit a number another thread has just been given.
void close_descriptor(int fd) noexcept { (void)::close(fd); }

}  // namespace sysio
