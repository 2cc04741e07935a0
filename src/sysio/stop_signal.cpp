#include "sysio/stop_signal.h"

#include "sysio/doorbell.h"
#include "sysio/signals.h"

#include <pthread.h>

#include <atomic>

namespace sysio {
namespace {

// State reachable from the signal handler: the doorbell, whose ring is one
// write, and lock-free atomics.
Doorbell stop_bell;
std::atomic<bool> stopping{false};

// request_stop() is async-signal-safe. The server shuts its connections
// down itself.
Handled on_stop_signal(int, siginfo_t*) {
    request_stop();
    return Handled::taken;
}

}  // namespace

Error install_stop_signal() {
    if (const Error error = stop_bell.open()) return error;
    for (int signal : {SIGINT, SIGTERM}) {
        if (const Error error = install_signal_handler(signal, on_stop_signal)) return error;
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
