// Waking a thread that waits in poll, from another thread.
#pragma once

#include "sysio/error.h"

#include <poll.h>

#include <cstddef>

namespace sysio {

// A non-blocking pipe: ring() makes read_fd() readable until drain().
class Doorbell {
public:
    Doorbell() = default;
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;
    ~Doorbell();

    Error open();
    int read_fd() const noexcept { return fds_[0]; }
    // Async-signal-safe and thread-safe; a full pipe is just as readable.
    void ring() noexcept;
    void drain() noexcept;

private:
    int fds_[2] = {-1, -1};
};

// One poll of `count` descriptors for at most `limit` milliseconds
// (no_limit: for ever). The number that are ready, 0 when the time passed,
// or -1 with `error` set. An interrupted poll counts as nothing ready.
int poll_descriptors(pollfd* watched, std::size_t count, int limit, Error& error);

}  // namespace sysio
