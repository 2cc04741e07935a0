// Stopping a server by its own code or by SIGINT and SIGTERM.
//
// A pipe that becomes readable and stays so, so that everything waiting on
// stop_fd() wakes up. There is one per process, because a signal handler can
// reach nothing else.
#pragma once

#include "sysio/error.h"

#include <signal.h>

namespace sysio {

// Makes the pipe and routes SIGINT and SIGTERM to request_stop().
Error install_stop_signal();
int stop_fd() noexcept;
// Async-signal-safe.
void request_stop() noexcept;
bool stop_requested() noexcept;

// Blocks SIGINT and SIGTERM in the calling thread, and in the threads it
// starts meanwhile, so that the signals reach the main thread only.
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
