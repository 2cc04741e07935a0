#include "sysio/stop_signal.h"

#include "sysio/signals.h"

#include <pthread.h>

#include <cerrno>
#include <iterator>

namespace sysio {
namespace {

// What each routed signal reaches from its handler: lock-free atomics,
// written before the handler is installed and cleared after the action it
// replaced is back.
std::atomic<Stop*> stop_for[NSIG];
std::atomic<SignalCounter*> counter_for[NSIG];

static_assert(std::atomic<Stop*>::is_always_lock_free);

// request() and add() are async-signal-safe.
Handled on_stop_signal(int signal, siginfo_t*) {
    Stop* stop = stop_for[signal].load();
    if (stop == nullptr) return Handled::passed_on;
    stop->request();
    return Handled::taken;
}

Handled on_counted_signal(int signal, siginfo_t*) {
    SignalCounter* counter = counter_for[signal].load();
    if (counter == nullptr) return Handled::passed_on;
    counter->add();
    return Handled::taken;
}

bool in_range(int signal) { return signal > 0 && signal < NSIG; }

}  // namespace

Stop::~Stop() {
    for (int i = 0; i < routed_count_; ++i) {
        (void)restore_signal(routed_[i]);
        stop_for[routed_[i]].store(nullptr);
    }
}

Error Stop::open() { return bell_.open(); }

Error Stop::route(std::initializer_list<int> signals) {
    for (int signal : signals) {
        if (!in_range(signal) || routed_count_ == static_cast<int>(std::size(routed_))) {
            return Error{"sigaction", EINVAL};
        }
        stop_for[signal].store(this);
        routed_[routed_count_++] = signal;
        if (const Error error = install_signal_handler(signal, on_stop_signal)) return error;
    }
    return {};
}

void Stop::request() noexcept {
    requested_.store(true);
    // Never drained: once rung, it stays readable for good.
    bell_.ring();
}

SignalCounter::~SignalCounter() {
    if (routed_ == 0) return;
    (void)restore_signal(routed_);
    counter_for[routed_].store(nullptr);
}

Error SignalCounter::route(int signal) {
    if (!in_range(signal)) return Error{"sigaction", EINVAL};
    counter_for[signal].store(this);
    routed_ = signal;
    // SA_RESTART: the main thread's waits go on as if nothing came.
    return install_signal_handler(signal, on_counted_signal, SA_RESTART);
}

SignalsBlocked::SignalsBlocked() noexcept {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

SignalsBlocked::~SignalsBlocked() { (void)::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace sysio
