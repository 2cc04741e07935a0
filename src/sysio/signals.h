// Signal dispositions a program chooses for itself.
//
// Every handler a program installs goes through here. Installing one saves
// the action it replaced, which restore_signal() puts back, and to which a
// handler passes each signal it does not take: a guard for some faults
// leaves the others to whoever was there before it.
#pragma once

#include "sysio/error.h"

#include <signal.h>

namespace sysio {

// What a handler did with one signal.
enum class Handled {
    taken,           // it was the handler's, and is dealt with
    passed_on,       // the action the handler replaced runs for it; a
                     // replaced default is put back for good and the
                     // signal raised again, which mostly ends the process
    default_action,  // as passed_on to the default, whatever was replaced:
                     // as if no handler had ever been installed
};

// Runs in signal context, so only async-signal-safe work; errno is saved
// and restored around it.
using SignalHandler = Handled (*)(int signal, siginfo_t* info);

// Installs `handler` for `signal` with SA_SIGINFO and `flags` (SA_RESTART
// or not; the signal itself is blocked while it runs), and saves the action
// it replaced. Installing again for the same signal changes the handler and
// keeps the action saved the first time.
Error install_signal_handler(int signal, SignalHandler handler, int flags = 0);

// Ignores `signal`, and saves the action that replaced.
Error ignore_signal(int signal);

// Puts back the action that installing here replaced; a signal not
// installed here is left as it is.
Error restore_signal(int signal);

// Makes a write to a pipe or socket whose reader has gone away fail with
// EPIPE instead of ending the process with SIGPIPE.
Error ignore_broken_pipe();

}  // namespace sysio
