// The signal module: a handler installed here sees each signal first, and
// the action it replaced runs for the signals it passes on; restoring puts
// that action back as it was. Every case runs in a child process, whose
// signal actions are its own, and the handlers say what ran on a pipe.
#include "sysio/signals.h"
#include "outcome_text.h"
#include "raw.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sysio_test {
namespace {

// The descriptor the handlers of the running child say what ran on.
int said_fd = -1;
// What `ours` returns. It is a global because a signal handler gets no argument of the test's own.
// Each child that relies on it sets it before raising.
sysio::Handled handled_as = sysio::Handled::taken;

// Speaks before it returns, so "ours;" stands ahead of anything the replaced action says: the
// order on the pipe is the order in which they ran.
sysio::Handled ours(int, siginfo_t*) {
    say(said_fd, "ours;");
    return handled_as;
}

// Passes on whatever `handled_as` says, and has a word of its own, so that a test with two
// installs can tell which handler ran.
sysio::Handled other(int, siginfo_t*) {
    say(said_fd, "other;");
    return sysio::Handled::passed_on;
}

extern "C" void replaced_plain(int) { say(said_fd, "replaced;"); }

// Tells a siginfo that was handed on from a null or made-up one, which a check that the handler
// merely ran would miss.
extern "C" void replaced_with_info(int signal, siginfo_t* info, void*) {
    // raise() sends with tgkill: the info is the raised signal's own.
    const bool own = info != nullptr && info->si_signo == signal && info->si_code == SI_TKILL;
    say(said_fd, own ? "replaced with its info;" : "replaced with other info;");
}

// What SIGUSR2 does before the module is used.
enum class Before { plain_handler, siginfo_handler, ignored, default_action };

// Must run before the install under test, since the action in force at that moment is the one
// being replaced.
void set_before(Before before) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (before) {
        case Before::plain_handler:
            action.sa_handler = replaced_plain;
            break;
        case Before::siginfo_handler:
            action.sa_sigaction = replaced_with_info;
            // The flag selects the three-argument form. Without it the function would be called as
            // a one-argument handler, and `info` would mean nothing.
            action.sa_flags = SA_SIGINFO;
            break;
        case Before::ignored:
            action.sa_handler = SIG_IGN;
            break;
        case Before::default_action:
            action.sa_handler = SIG_DFL;
            break;
    }
    (void)::sigaction(SIGUSR2, &action, nullptr);
}

struct ChainCase {
    const char* name;
    Before before;
    sysio::Handled handled;
    const char* said;  // what ran, and "lived;" when the process went on
    // How the child ended: "exit 0", or "signal " and the number of the signal that killed it.
    const char* ending;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class SignalChainTest : public testing::TestWithParam<ChainCase> {};

TEST_P(SignalChainTest, TheReplacedActionRunsForWhatIsPassedOn) {
    const ChainCase& c = GetParam();
    const ChildRun run = run_in_child([&](int said) {
        said_fd = said;
        handled_as = c.handled;
        set_before(c.before);
        // An Error is true when the call failed. Its text then goes down the pipe in place of the
        // expected words, so the failed comparison shows the reason.
        if (const sysio::Error error = sysio::install_signal_handler(SIGUSR2, ours)) {
            return say(said, text_of(error).c_str());
        }
        (void)::raise(SIGUSR2);
        // raise() returns only once the handler has, so this comes last, and is missing when the
        // default action ended the process.
        say(said, "lived;");
    });
    EXPECT_EQ(run.said, c.said);
    EXPECT_EQ(run.ending, c.ending);
}

// Kept at namespace scope because ChainCase holds a bare pointer: the c_str() of a temporary would
// dangle by the time the cases run. Where SIGUSR2 is 12, this is "signal 12".
const std::string killed_by_sigusr2 = "signal " + std::to_string(SIGUSR2);

// The last case replaces a plain handler, yet expects no "replaced;": `default_action` goes past
// the replaced handler and the signal kills the child, whereas `passed_on` with the same handler
// gives "ours;replaced;lived;".
INSTANTIATE_TEST_SUITE_P(
    Chains, SignalChainTest,
    testing::Values(ChainCase{"TakenStaysWithTheHandler", Before::plain_handler,
                              sysio::Handled::taken, "ours;lived;", "exit 0"},
                    ChainCase{"PassedOnToAPlainHandler", Before::plain_handler,
                              sysio::Handled::passed_on, "ours;replaced;lived;", "exit 0"},
                    ChainCase{"PassedOnToASiginfoHandler", Before::siginfo_handler,
                              sysio::Handled::passed_on, "ours;replaced with its info;lived;",
                              "exit 0"},
                    ChainCase{"PassedOnToIgnoring", Before::ignored, sysio::Handled::passed_on,
                              "ours;lived;", "exit 0"},
                    ChainCase{"PassedOnToTheDefault", Before::default_action,
                              sysio::Handled::passed_on, "ours;", killed_by_sigusr2.c_str()},
                    ChainCase{"TheDefaultWhateverWasReplaced", Before::plain_handler,
                              sysio::Handled::default_action, "ours;", killed_by_sigusr2.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// A second install changes the handler but keeps passing on to the action
// from before the first: never to the module's own handler, which would
// run for ever.
TEST(SignalModuleTest, InstallingAgainKeepsTheFirstReplacedAction) {
    const ChildRun run = run_in_child([](int said) {
        said_fd = said;
        handled_as = sysio::Handled::passed_on;
        set_before(Before::plain_handler);
        // Both calls run when the first succeeds, as success is false and `||` goes on to the
        // second.
        if (sysio::install_signal_handler(SIGUSR2, ours) ||
            sysio::install_signal_handler(SIGUSR2, other)) {
            return say(said, "install failed;");
        }
        (void)::raise(SIGUSR2);
        say(said, "lived;");
    });
    // No "ours;" here: the second handler took the place of the first and was not chained in front
    // of it.
    EXPECT_EQ(run.said, "other;replaced;lived;");
    EXPECT_EQ(run.ending, "exit 0");
}

TEST(SignalModuleTest, RestorePutsBackTheReplacedActionWhole) {
    const ChildRun run = run_in_child([](int said) {
        said_fd = said;
        struct sigaction before {};
        before.sa_handler = replaced_plain;
        // This flag and the SIGUSR1 in the mask are there to be looked for afterwards; putting
        // back the function alone would lose them.
        before.sa_flags = SA_RESTART;
        sigemptyset(&before.sa_mask);
        sigaddset(&before.sa_mask, SIGUSR1);
        (void)::sigaction(SIGUSR2, &before, nullptr);
        if (sysio::install_signal_handler(SIGUSR2, ours) || sysio::restore_signal(SIGUSR2)) {
            return say(said, "failed;");
        }
        // With a null new action, sigaction() only reports the one in force.
        struct sigaction now {};
        (void)::sigaction(SIGUSR2, nullptr, &now);
        if (now.sa_handler == replaced_plain) say(said, "handler;");
        // SA_SIGINFO has to be absent too, because `replaced_plain` takes only the signal number.
        if ((now.sa_flags & SA_RESTART) != 0 && (now.sa_flags & SA_SIGINFO) == 0) {
            say(said, "flags;");
        }
        if (sigismember(&now.sa_mask, SIGUSR1) == 1) say(said, "mask;");
        (void)::raise(SIGUSR2);
    });
    EXPECT_EQ(run.said, "handler;flags;mask;replaced;");
}

TEST(SignalModuleTest, ABrokenPipeIsEpipeUntilRestored) {
    const ChildRun run = run_in_child([](int said) {
        int ends[2];
        if (::pipe(ends) != 0) return say(said, "pipe failed;");
        ::close(ends[0]);
        if (sysio::ignore_broken_pipe()) return say(said, "ignore failed;");
        // The read end is closed, so the write raises SIGPIPE. It can return EPIPE only while that
        // signal does not kill the process.
        if (::write(ends[1], "x", 1) == -1 && errno == EPIPE) say(said, "EPIPE;");
        if (sysio::restore_signal(SIGPIPE)) return say(said, "restore failed;");
        (void)!::write(ends[1], "x", 1);
        // Reached only if the second write did not kill the child. The expected text is "EPIPE;"
        // alone, so this word would fail the test.
        say(said, "lived;");
    });
    EXPECT_EQ(run.said, "EPIPE;");
    EXPECT_EQ(run.ending, "signal " + std::to_string(SIGPIPE));
}

TEST(SignalModuleTest, TheInterruptedCodeKeepsItsErrno) {
    const ChildRun run = run_in_child([](int said) {
        said_fd = said;
        handled_as = sysio::Handled::taken;
        // Spoils errno on purpose with a value other than the one set before the raise, so that
        // only a module that saves and restores it gives "kept;".
        if (sysio::install_signal_handler(SIGUSR2, [](int, siginfo_t*) {
                errno = EIO;
                return sysio::Handled::taken;
            })) {
            return say(said, "install failed;");
        }
        // Set after the install, whose own calls might change errno, and directly before the
        // raise.
        errno = EAGAIN;
        (void)::raise(SIGUSR2);
        // The comparison is made before `say` is entered, so writing to the pipe cannot affect the
        // result.
        say(said, errno == EAGAIN ? "kept;" : "changed;");
    });
    EXPECT_EQ(run.said, "kept;");
}

TEST(SignalModuleTest, ASignalThatCannotBeCaughtIsTheCallsError) {
    const ChildRun run = run_in_child([](int said) {
        // Zero is no signal, SIGKILL exists but cannot be caught, and NSIG is one past the highest
        // number.
        for (int signal : {0, SIGKILL, NSIG}) {
            say(said, (text_of(sysio::install_signal_handler(signal, ours)) + ";").c_str());
        }
    });
    EXPECT_EQ(run.said, "sigaction: EINVAL;sigaction: EINVAL;sigaction: EINVAL;");
}

}  // namespace
}  // namespace sysio_test
