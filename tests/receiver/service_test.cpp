// relay-receiver under a service manager: the listening socket handed over
// by systemd-socket-activate, serving a real pathrelay run, and the
// readiness datagrams on a NOTIFY_SOCKET of the test's own. Each test runs
// in a network namespace of its own, for the fixed ports.
#include "support/child_process.h"
#include "support/sockets.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::ChildOptions;
using test_support::ChildProcess;
using namespace std::chrono_literals;

constexpr auto time_limit = 10s;
const std::string activate = "systemd-socket-activate";

ChildOptions merged() {
    ChildOptions options;
    options.merge_error_into_output = true;
    return options;
}

// --- Socket activation --------------------------------------------------------

TEST(Activation, ServesAPathrelayRunOnTheSocketItWasHanded) {
    // --port says otherwise: the handed socket is what is served.
    ChildProcess receiver(
        {activate, "-l", "127.0.0.1:7010", RELAY_RECEIVER, "--once", "--port", "7999"}, merged());
    ASSERT_TRUE(receiver.wait_for_output("Listening on 127.0.0.1:7010 as 3.", 1, time_limit))
        << receiver.out() << "\n(" << activate << " is in the test tools of ./dev)";

    const test_support::ToolRun run = test_support::run_to_end({PATHRELAY}, 60s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Ack recieved."), std::string::npos) << run.out;

    const ChildProcess::Ending ending = receiver.wait(time_limit);
    EXPECT_EQ(ending.exit_code, 0) << receiver.out();
    const std::string& out = receiver.out();
    EXPECT_NE(out.find("relay-receiver: listening on 127.0.0.1:7010\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[1] summary: 5 rounds, 25 transfers, client acknowledgements all 0x2A, "
                       "closed cleanly\n"),
              std::string::npos)
        << out;
}

TEST(Activation, ADatagramSocketIsRefusedWithAClearError) {
    ChildProcess receiver({activate, "--datagram", "-l", "127.0.0.1:7011", RELAY_RECEIVER},
                          merged());
    ASSERT_TRUE(receiver.wait_for_output("Listening on 127.0.0.1:7011 as 3.", 1, time_limit))
        << receiver.out();
    // The manager starts the receiver for the first datagram.
    test_support::bind_socket(SOCK_DGRAM, "127.0.0.1").send_to(7011, {1});
    const ChildProcess::Ending ending = receiver.wait(time_limit);
    EXPECT_EQ(ending.exit_code, 2);
    EXPECT_NE(receiver.out().find("relay-receiver: descriptor 3, handed over by the service "
                                  "manager, is not a listening TCP socket over IPv4\n"),
              std::string::npos)
        << receiver.out();
    EXPECT_EQ(receiver.out().find("listening on"), std::string::npos) << receiver.out();
}

// What a manager may hand over, set by a shell that then becomes the receiver
// (so that $$ is the receiver's process id).
struct Handover {
    const char* name;
    std::string variables;  // for the shell, before the exec
    std::string redirections;
    int status;
    std::string message;  // on standard error, or the listening line's start on standard output
};

// Connects to the port of a receiver's listening line, sends the opening
// byte and closes: a connection that ends cleanly, which ends --once.
void serve_one_connection(ChildProcess& receiver) {
    const std::string marker = "relay-receiver: listening on 127.0.0.1:";
    ASSERT_TRUE(receiver.wait_for_output(marker, 1, time_limit)) << receiver.err();
    ASSERT_TRUE(receiver.wait_for_output("\n", 1, time_limit)) << receiver.out();
    const std::string& out = receiver.out();
    test_support::Socket client =
        test_support::connect_to(std::stoi(out.substr(out.find(marker) + marker.size())));
    client.send_all({1});
    client.end_sending();
    EXPECT_EQ(client.next_within(time_limit), test_support::Socket::Next::end);
}

class Handed : public testing::TestWithParam<Handover> {};

TEST_P(Handed, IsServedOrRefusedAsItDeserves) {
    const Handover& handover = GetParam();
    ChildProcess receiver(
        {"sh", "-c", handover.variables + " exec \"$0\" --port 0 --once " + handover.redirections,
         RELAY_RECEIVER});
    if (handover.status == 0) {
        // Not handed to it: it binds its own socket and serves as ever.
        serve_one_connection(receiver);
    }
    const ChildProcess::Ending ending = receiver.wait(time_limit);
    EXPECT_EQ(ending.exit_code, handover.status);
    if (handover.status != 0) {
        EXPECT_EQ(receiver.err(), "relay-receiver: " + handover.message + "\n");
        EXPECT_EQ(receiver.out(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Handed,
    testing::Values(
        Handover{"a_file", "LISTEN_PID=$$ LISTEN_FDS=1", "3</dev/null", 2,
                 "descriptor 3, handed over by the service manager, is not a listening TCP "
                 "socket over IPv4 (getsockopt SO_DOMAIN: Socket operation on non-socket)"},
        Handover{"two_descriptors", "LISTEN_PID=$$ LISTEN_FDS=2", "3</dev/null 4</dev/null", 2,
                 "the service manager handed over 2 descriptors; the receiver serves one "
                 "listening socket"},
        Handover{"count_not_a_number", "LISTEN_PID=$$ LISTEN_FDS=one", "", 2,
                 "LISTEN_FDS is 'one', not a count of descriptors handed over"},
        Handover{"for_another_process", "LISTEN_PID=1 LISTEN_FDS=1", "3</dev/null", 0,
                 "relay-receiver: listening on 127.0.0.1:"},
        Handover{"none_handed", "LISTEN_PID=$$ LISTEN_FDS=0", "", 0,
                 "relay-receiver: listening on 127.0.0.1:"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Readiness ------------------------------------------------------------------

// The test's NOTIFY_SOCKET: a local datagram socket at a path or, for a name
// that starts with '@', in the abstract namespace.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        const bool abstract = name.front() == '@';
        if (abstract) address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                   (abstract ? 0 : 1));
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "bind " << name << ": " << std::strerror(errno);
        }
    }
    ~NotifySocket() { ::close(fd_); }

    // The next datagram's text, or nothing within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit) const {
        pollfd watched{fd_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        char text[4096];
        const ssize_t got = ::recv(fd_, text, sizeof text, 0);
        if (got < 0) return std::nullopt;
        return std::string(text, static_cast<std::size_t>(got));
    }

private:
    int fd_;
};

class Readiness : public testing::TestWithParam<bool> {};

TEST_P(Readiness, SaysReadyOnceListeningAndStoppingWhenItStops) {
    const bool abstract = GetParam();
    test_support::TempDir dir;
    const std::string name =
        abstract ? "@relay-receiver-test-" + std::to_string(::getpid()) : dir.path() + "/notify";
    NotifySocket manager(name);
    ChildProcess receiver({"env", "NOTIFY_SOCKET=" + name, RELAY_RECEIVER, "--port", "0"});
    const std::optional<std::string> ready = manager.next(time_limit);
    ASSERT_TRUE(ready);
    // Sent once the listening line is out, with the address in its status.
    ASSERT_TRUE(receiver.wait_for_output("\n", 1, time_limit));
    const std::string& out = receiver.out();
    const std::string listening = "relay-receiver: listening on ";
    ASSERT_TRUE(out.starts_with(listening)) << out;
    EXPECT_EQ(*ready, "READY=1\nSTATUS=listening on " +
                          out.substr(listening.size(), out.find('\n') - listening.size()));
    EXPECT_FALSE(manager.next(200ms)) << "nothing more while it serves";

    receiver.signal(SIGTERM);
    EXPECT_EQ(manager.next(time_limit), "STOPPING=1");
    EXPECT_EQ(receiver.wait(time_limit).exit_code, 0);
    EXPECT_FALSE(manager.next(0ms));
    EXPECT_EQ(receiver.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, Readiness, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "abstract" : "path"; });

TEST(Readiness, AManagerThatCannotBeToldIsSaidAndServingGoesOn) {
    test_support::TempDir dir;
    ChildProcess receiver({"env", "NOTIFY_SOCKET=" + dir.path() + "/nobody", RELAY_RECEIVER,
                           "--port", "0", "--once"});
    serve_one_connection(receiver);
    EXPECT_EQ(receiver.wait(time_limit).exit_code, 0);
    const std::string line =
        "relay-receiver: error: NOTIFY_SOCKET: sendto: No such file or directory\n";
    EXPECT_EQ(receiver.err(), line + line);
    EXPECT_NE(receiver.out().find("[1] summary: 0 rounds, 0 transfers, no client "
                                  "acknowledgements, closed cleanly\n"),
              std::string::npos)
        << receiver.out();
}

}  // namespace
