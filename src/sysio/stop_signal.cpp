#include "stop_signal.h"

#include "sockets.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sysio {
namespace {

// State reachable from the signal handler: lock-free atomics only.
int stop_pipe[2] = {-1, -1};
std::atomic<bool> stopping{false};
std::atomic<int> active_connection{-1};

extern "C" void on_stop_signal(int) {
    // request_stop() and shutdown() are async-signal-safe; errno belongs to
    // the code the signal interrupted.
    const int saved = errno;
    request_stop();
    const int connection = active_connection.load();
    if (connection >= 0) shut_down(connection);
    errno = saved;
}

}  // namespace

Error install_stop_signal() {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) == -1) return Error{"pipe", errno};
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        if (::sigaction(signal, &action, nullptr) == -1) return Error{"sigaction", errno};
    }
    return {};
}

int stop_fd() noexcept { return stop_pipe[0]; }

void request_stop() noexcept {
    stopping.store(true);
    const char byte = 1;
    // The pipe is non-blocking: once it holds a byte it is readable for good,
    // and a full pipe is just as readable.
    [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

bool stop_requested() noexcept { return stopping.load(); }

void set_active_connection(int fd) noexcept { active_connection.store(fd); }

SignalsBlocked::SignalsBlocked() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

SignalsBlocked::~SignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace sysio
