#include "sysio/stop_signal.h"

#include "sysio/doorbell.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace sysio {
namespace {

// State reachable from the signal handler: the doorbell, whose ring is one
// write, and lock-free atomics.
Doorbell stop_bell;
std::atomic<bool> stopping{false};

extern "C" void on_stop_signal(int) {
    // request_stop() is async-signal-safe; errno belongs to the code the
    // signal interrupted. The server shuts its connections down itself.
    const int saved = errno;
    request_stop();
    errno = saved;
}

}  // namespace

Error install_stop_signal() {
    if (const Error error = stop_bell.open()) return error;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        if (::sigaction(signal, &action, nullptr) == -1) return Error{"sigaction", errno};
    }
    return {};
}

int stop_fd() noexcept { return stop_bell.read_fd(); }

void request_stop() noexcept {
    stopping.store(true);
    // Never drained: once rung, it stays readable for good.
    stop_bell.ring();
}

bool stop_requested() noexcept { return stopping.load(); }

SignalsBlocked::SignalsBlocked() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

SignalsBlocked::~SignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace sysio
