#include "sysio/signals.h"

#include <atomic>
#include <cerrno>

namespace sysio {
namespace {

// One place per signal number, reachable from the signal handler. `handler`
// is written before sigaction installs `dispatch`, and `replaced` before
// that, so a signal delivered once it is installed finds both.
struct Installed {
    std::atomic<SignalHandler> handler{nullptr};
    struct sigaction replaced {};
    bool saved = false;
};
Installed installed[NSIG];

static_assert(std::atomic<SignalHandler>::is_always_lock_free);

bool in_range(int signal) { return signal > 0 && signal < NSIG; }

// Runs the action `replaced` for a signal its replacement passed on.
void run_replaced(int signal, siginfo_t* info, void* context, const struct sigaction& replaced) {
    if (replaced.sa_flags & SA_SIGINFO) {
        replaced.sa_sigaction(signal, info, context);
    } else if (replaced.sa_handler == SIG_DFL) {
        // The default action, once this handler returns: the signal is
        // blocked while it runs, so the raised one waits until then.
        (void)::sigaction(signal, &replaced, nullptr);
        (void)::raise(signal);
    } else if (replaced.sa_handler != SIG_IGN) {
        replaced.sa_handler(signal);
    }
}

extern "C" void dispatch(int signal, siginfo_t* info, void* context) {
    // errno belongs to the code the signal interrupted.
    const int saved_errno = errno;
    Installed& place = installed[signal];
    const SignalHandler handler = place.handler.load();
    const Handled handled = handler != nullptr ? handler(signal, info) : Handled::passed_on;
    if (handled == Handled::passed_on) {
        run_replaced(signal, info, context, place.replaced);
    } else if (handled == Handled::default_action) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        run_replaced(signal, info, context, default_action);
    }
    errno = saved_errno;
}

// Installs `action` for `signal`, saving the action it replaces unless an
// earlier install here saved one.
Error replace(int signal, const struct sigaction& action, SignalHandler handler) {
    if (!in_range(signal)) return Error{"sigaction", EINVAL};
    Installed& place = installed[signal];
    if (!place.saved) {
        if (::sigaction(signal, nullptr, &place.replaced) == -1) return Error{"sigaction", errno};
        place.saved = true;
    }
    place.handler.store(handler);
    if (::sigaction(signal, &action, nullptr) == -1) return Error{"sigaction", errno};
    return {};
}

}  // namespace

Error install_signal_handler(int signal, SignalHandler handler, int flags) {
    struct sigaction action {};
    action.sa_sigaction = dispatch;
    action.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&action.sa_mask);
    return replace(signal, action, handler);
}

Error ignore_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return replace(signal, action, nullptr);
}

Error restore_signal(int signal) {
    if (!in_range(signal)) return Error{"sigaction", EINVAL};
    Installed& place = installed[signal];
    if (!place.saved) return {};
    if (::sigaction(signal, &place.replaced, nullptr) == -1) return Error{"sigaction", errno};
    place.saved = false;
    place.handler.store(nullptr);
    return {};
}

Error ignore_broken_pipe() { return ignore_signal(SIGPIPE); }

}  // namespace sysio
