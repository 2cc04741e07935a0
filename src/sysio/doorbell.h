// Waking a thread that waits in poll, from another thread or a signal
// handler.
#pragma once

#include "sysio/error.h"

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

}  // namespace sysio
