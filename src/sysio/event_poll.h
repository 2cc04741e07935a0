// Waiting for many descriptors at once: an epoll set.
//
// An event loop keeps its descriptors registered here for as long as it
// serves them, and is told only which are ready, whatever their number.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"

#include <sys/epoll.h>

#include <span>

namespace sysio {

class EventPoll {
public:
    Error open();
    // Watches `fd` for `events` (EPOLLIN, EPOLLOUT, EPOLLET, EPOLLEXCLUSIVE,
    // ...); `tag` comes back with each of its events.
    Error add(int fd, unsigned events, void* tag);
    // Watches `fd`, already added, for `events` instead.
    Error change(int fd, unsigned events, void* tag);
    Error remove(int fd);
    // Waits up to `timeout_ms` (no_limit: for ever) for events; the result
    // is how many of `ready` were filled. A signal ends the wait early with
    // none, for the caller to look at its timers again.
    ErrorOr<int> wait(std::span<epoll_event> ready, int timeout_ms);

private:
    Fd fd_;
};

}  // namespace sysio
