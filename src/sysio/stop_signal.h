// Stopping a server by its own code or by a signal, and counting signals
// that ask for something else (SIGHUP: reopen the log).
//
// The stop is an object its program owns and hands to the parts that wait
// on it: a pipe that becomes readable and stays so, so that everything
// waiting on fd() wakes up. Routing signals to it installs a handler that
// saves the action it replaces, and the object puts those actions back when
// it goes. A signal handler can reach nothing but what is static, so each
// routed signal keeps a pointer to its object while it is routed.
#pragma once

#include "sysio/doorbell.h"
#include "sysio/error.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace sysio {

class Stop {
public:
    Stop() = default;
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;
    // Puts back the actions of the signals routed here.
    ~Stop();

    Error open();
    // Each of `signals` requests the stop from now on.
    Error route(std::initializer_list<int> signals);

    int fd() const noexcept { return bell_.read_fd(); }
    // Async-signal-safe.
    void request() noexcept;
    bool requested() const noexcept { return requested_.load(); }

private:
    Doorbell bell_;
    std::atomic<bool> requested_{false};
    int routed_[4] = {};
    int routed_count_ = 0;
};

// How many times a signal came, for a thread that looks now and then.
class SignalCounter {
public:
    SignalCounter() = default;
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;
    ~SignalCounter();

    Error route(int signal);
    unsigned long count() const noexcept { return count_.load(); }
    // Async-signal-safe.
    void add() noexcept { count_.fetch_add(1); }

private:
    std::atomic<unsigned long> count_{0};
    int routed_ = 0;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and in the
// threads it starts meanwhile, so that the signals reach the main thread
// only.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept;
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    ~SignalsBlocked();

private:
    sigset_t saved_;
};

}  // namespace sysio
