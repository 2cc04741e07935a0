/*
 * Wraps an epoll set so that a failing call comes back as an Error with its errno. open() has to
 * succeed first, because the other methods work on the descriptor it stores.
 */
#include "sysio/event_poll.h"

#include <cerrno>

namespace sysio {

Error EventPoll::open() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd == -1) return Error{"epoll_create1", errno};
    // Opening again closes the earlier epoll descriptor through Fd's move assignment; the new set
    // starts with no registrations.
    fd_ = Fd(fd);
    return {};
}

namespace {

Error control(int poll_fd, int operation, int fd, unsigned events, void* tag) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    if (::epoll_ctl(poll_fd, operation, fd, &event) == -1) return Error{"epoll_ctl", errno};
    return {};
}

}  // namespace

Error EventPoll::add(int fd, unsigned events, void* tag) {
    return control(fd_.get(), EPOLL_CTL_ADD, fd, events, tag);
}

Error EventPoll::change(int fd, unsigned events, void* tag) {
    return control(fd_.get(), EPOLL_CTL_MOD, fd, events, tag);
}

Error EventPoll::remove(int fd) {
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr) == -1) {
        return Error{"epoll_ctl", errno};
    }
    return {};
}

ErrorOr<int> EventPoll::wait(std::span<epoll_event> ready, int timeout_ms) {
    const int count =
        ::epoll_wait(fd_.get(), ready.data(), static_cast<int>(ready.size()), timeout_ms);
    if (count == -1) {
        // So 0 means either that the time ran out or that a signal came.
        if (errno == EINTR) return 0;
        return Error{"epoll_wait", errno};
    }
    return count;
}

}  // namespace sysio
