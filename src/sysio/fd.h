// An owning descriptor.
#pragma once

#include "sysio/error.h"

#include <utility>

namespace sysio {

// Owns one descriptor and closes it exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it from then on.
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept;
    // Closes the descriptor now and returns close's Error: for a file just
    // written, the last word on whether its contents were stored. The
    // descriptor is released whatever close says.
    Error close() noexcept;

private:
    int fd_ = -1;
};

// Closes a descriptor that no Fd owns. The result is not examined: on Linux
// the descriptor is released whatever close says.
void close_descriptor(int fd) noexcept;

}  // namespace sysio
