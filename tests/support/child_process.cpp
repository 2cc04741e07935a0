/*
 * Runs a program as a child process and collects its standard output and standard error through
 * two pipes. The constructor forks and executes, and `pump` is the one place that reads the pipes,
 * so the output grows only while `wait_for_output` or `wait` is running. Both turn their limit
 * into a fixed deadline and call `pump` until they have what they need. `wait` also reaps the
 * child and sets `pid_` to -1, after which `signal` and the destructor leave the process alone.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at zero because `poll` takes a negative timeout as "wait forever".
    return static_cast<int>(std::max<long>(0, left.count()));
}

int count_of(const std::string& haystack, const std::string& needle) {
    int found = 0;
    // Resuming one character on counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options)
    : started_(Clock::now()) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Everything the child needs is built before the fork: between fork and
    // exec only async-signal-safe calls are made.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    // `execvp` needs the closing null, and the pointers refer into `args`, which must stay
    // unchanged until then.
    pointers.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (options.stack_limit) {
            const rlimit limit{*options.stack_limit, *options.stack_limit};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(126);
        }
        ::dup2(out[1], 1);
        ::dup2(options.merge_error_into_output ? out[1] : err[1], 2);
        // Closed only after both `dup2` calls, which would otherwise reopen 1 and 2.
        for (const int fd : options.closed_descriptors) ::close(fd);
        // Nothing of the test's own (a listener, a peer's connection) lives
        // on in the child to hold a port or a stream open.
        ::close_range(3, ~0U, 0);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // End of file can arrive on these only because the parent has just closed its own write ends.
    out_fd_ = out[0];
    err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void ChildProcess::pump(std::chrono::milliseconds wait) {
    pollfd watched[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // A timeout and an interrupted `poll` both end here; the callers' loops check the deadline and
    // try again.
    if (::poll(watched, 2, static_cast<int>(wait.count())) <= 0) return;
    std::string* sinks[2] = {&out_, &err_};
    int* fds[2] = {&out_fd_, &err_fd_};
    for (int i = 0; i < 2; ++i) {
        // Any event counts, not just `POLLIN`: a hangup must reach `read` so that its 0 closes the
        // descriptor.
        if (watched[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(*fds[i], chunk, sizeof chunk);
        if (got > 0) {
            sinks[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(*fds[i]);
            *fds[i] = -1;  // poll skips negative descriptors
        }
    }
}

bool ChildProcess::wait_for_output(const std::string& text, int times,
                                   std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The whole output is recounted each time, so text split across two reads is found and earlier
    // output counts too.
    while (count_of(out_, text) < times) {
        if (Clock::now() >= deadline || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(std::chrono::milliseconds(milliseconds_until(deadline)));
    }
    return true;
}

ChildProcess::Ending ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    Ending ending;
    // Draining comes before reaping, since a child blocked on a full pipe would never exit.
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < deadline) {
        pump(std::chrono::milliseconds(milliseconds_until(deadline)));
    }
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has already ended is not reported
        // as timed out.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() >= deadline) {
            ending.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the number may be given to another process, which a later `kill` would hit.
    pid_ = -1;
    ending.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

ToolRun run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ChildProcess child(argv);
    const ChildProcess::Ending ending = child.wait(limit);
    return ToolRun{ending.exit_code, child.out(), child.err()};
}

std::vector<std::string> split_command(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> argv;
    // Splits on whitespace alone; quotes do not group, so `a "b c"` gives three words.
    for (std::string word; words >> word;) argv.push_back(word);
    return argv;
}

}  // namespace test_support
