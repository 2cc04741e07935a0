/*
 * Stands between a test binary's socket calls and the real ones: each wrapped send or recv asks
 * decide whether to fail, run shortened or run as it is, and a wrapped connect can report an
 * interruption after it has succeeded. The active faults and both call counts are shared by the
 * whole process under one mutex, and installing new faults starts the counts again.
 */
#include "support/fault_injection.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);
extern "C" ssize_t __real_recv(int fd, void* buffer, size_t size, int flags);
extern "C" int __real_connect(int fd, const sockaddr* address, socklen_t length);

namespace fault_injection {

namespace {

std::mutex guard;
Faults active;
int send_count = 0;
int recv_count = 0;

// What one wrapped call does: fail with an errno, or run with a size limit.
struct Decision {
    int error = 0;
    std::size_t limit = 0;
};

// Decided under the lock; the real call runs outside it, since it may block.
Decision decide(int fd, bool sending) {
    std::lock_guard lock(guard);
    if (fd != active.fd) return {};
    const int call = sending ? ++send_count : ++recv_count;
    const int fail_call = sending ? active.fail_send_call : active.fail_recv_call;
    // Calls count from 1, so the odd ones are interrupted: 1 and 3 fail, 2 and 4 run. This test
    // comes first, so with it on, a chosen failing call 3 reports EINTR and only an even one
    // reports fail_errno.
    if (active.interrupt_alternate && call % 2 == 1) return {EINTR, 0};
    if (fail_call != 0 && call == fail_call) return {active.fail_errno, 0};
    return {0, sending ? active.send_chunk : active.recv_chunk};
}

}  // namespace

void install(const Faults& faults) {
    std::lock_guard lock(guard);
    active = faults;
    send_count = 0;
    recv_count = 0;
}

void clear() { install(Faults{}); }

int send_calls() {
    std::lock_guard lock(guard);
    return send_count;
}

int recv_calls() {
    std::lock_guard lock(guard);
    return recv_count;
}

}  // namespace fault_injection

using namespace fault_injection;

extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
    const Decision decision = decide(fd, true);
    if (decision.error != 0) {
        errno = decision.error;
        return -1;
    }
    if (decision.limit != 0) size = std::min(size, decision.limit);
    return __real_send(fd, data, size, flags);
}

extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t size, int flags) {
    const Decision decision = decide(fd, false);
    if (decision.error != 0) {
        errno = decision.error;
        return -1;
    }
    if (decision.limit != 0) size = std::min(size, decision.limit);
    return __real_recv(fd, buffer, size, flags);
}

extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    bool interrupt = false;
    {
        std::lock_guard lock(guard);
        interrupt = active.interrupt_connect;
        // The flag is taken before the connect runs, so it serves one call, even one that fails by
        // itself.
        active.interrupt_connect = false;
    }
    const int result = __real_connect(fd, address, length);
    if (result != 0 || !interrupt) return result;
    errno = EINTR;
    return -1;
}
