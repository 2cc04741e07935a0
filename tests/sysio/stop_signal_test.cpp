// The stop as an object: the signals routed to it request it and wake its
// descriptor, a second object of the same kind is independent, and when it
// goes the actions it replaced are back. Each case runs in a child process,
// whose signal actions are its own.
#include "sysio/stop_signal.h"
#include "raw.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

namespace sysio_test {
namespace {

int said_fd = -1;

extern "C" void stop_replaced_plain(int) { say(said_fd, "replaced;"); }

// The action the object replaces, and must give back: a handler that says so.
void replace_with_plain_handler(int signal) {
    struct sigaction before {};
    before.sa_handler = stop_replaced_plain;
    sigemptyset(&before.sa_mask);
    (void)::sigaction(signal, &before, nullptr);
}

bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

TEST(StopTest, RoutedSignalsRequestItAndTheReplacedActionsComeBack) {
    const ChildRun run = run_in_child([](int said) {
        said_fd = said;
        replace_with_plain_handler(SIGUSR1);
        {
            sysio::Stop stop;
            sysio::Stop other;
            if (stop.open() || other.open() || stop.route({SIGUSR1})) return say(said, "failed;");
            if (!stop.requested() && !readable(stop.fd())) say(said, "quiet;");
            (void)::raise(SIGUSR1);
            if (stop.requested() && readable(stop.fd())) say(said, "stopped;");
            if (!other.requested() && !readable(other.fd())) say(said, "other quiet;");
        }
        (void)::raise(SIGUSR1);
    });
    EXPECT_EQ(run.said, "quiet;stopped;other quiet;replaced;");
}

TEST(StopTest, ACounterCountsItsSignalAndGivesItBack) {
    const ChildRun run = run_in_child([](int said) {
        said_fd = said;
        replace_with_plain_handler(SIGUSR2);
        {
            sysio::SignalCounter hangups;
            if (hangups.route(SIGUSR2)) return say(said, "failed;");
            (void)::raise(SIGUSR2);
            (void)::raise(SIGUSR2);
            if (hangups.count() == 2) say(said, "counted;");
        }
        (void)::raise(SIGUSR2);
    });
    EXPECT_EQ(run.said, "counted;replaced;");
}

}  // namespace
}  // namespace sysio_test
