/*
 * Supplies what the tests set against the calls they check: patterned bytes, connected sockets,
 * interrupting signals and a child process. An Interrupter starts a thread that signals its maker,
 * and the handler adds to a count shared by the whole process. run_in_child forks, reads both of
 * the child's pipes to their end and only then waits for its status.
 */
#include "raw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sysio_test {
namespace {

// Never set back to zero, so a test that wants its own signals must compare the count before and
// after.
std::atomic<int> signals_delivered{0};

extern "C" void count_signal(int) { signals_delivered.fetch_add(1); }

// What a pipe carries until its writers are gone.
std::string read_pipe(int fd) {
    std::string text;
    char piece[4096];
    for (;;) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        // An interrupted read is tried again; any other error ends the text like end of file,
        // keeping what came before.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(piece, static_cast<std::size_t>(got));
    }
}

}  // namespace

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    // Neighbours differ by 7 or 8 modulo 256. The i / 251 term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0, but byte 256 is 1793 modulo 256 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

Connection::Connection(Kind kind)
    : ends_(test_support::socket_pair(kind == Kind::socketpair
                                          ? test_support::SocketPair::Kind::local
                                          : test_support::SocketPair::Kind::loopback)) {}

void Connection::reset_theirs() {
    // Has to come before the close, which is what sends the reset.
    ends_.second.reset_on_close();
    ends_.second.close();
}

Interrupter::Interrupter(std::chrono::milliseconds interval, std::chrono::milliseconds lasting) {
    // Taken here because inside the lambda it would name the sending thread.
    const pthread_t target = ::pthread_self();
    const auto until = Clock::now() + lasting;
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    // The handler must be in place before the sender starts, since SIGUSR1 ends the process by
    // default.
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &replaced_), 0);
    sender_ = std::thread([this, target, interval, until] {
        while (!stopping_.load() && Clock::now() < until) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(interval);
        }
    });
}

Interrupter::~Interrupter() {
    // Stop, join, then restore: a signal sent after the old action is back would meet that action,
    // which may end the process.
    stopping_.store(true);
    // A signal sent last reaches this thread, and is counted, at the latest
    // as join returns.
    sender_.join();
    ::sigaction(SIGUSR1, &replaced_, nullptr);
}

int Interrupter::delivered() { return signals_delivered.load(); }

ChildRun run_in_child(const std::function<void(int said)>& body) {
    int said[2], err[2];
    if (::pipe2(said, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    // The child leaves by _exit, so it runs none of the exit handlers and flushes none of the
    // stdio buffers it inherited from the test.
    if (child == 0) {
        ::dup2(err[1], 2);
        body(said[1]);
        ::_exit(0);
    }
    ::close(said[1]);
    ::close(err[1]);
    ChildRun run;
    // A pipe ends only when every write end is closed, which is why the parent closed its own
    // copies first.
    run.said = read_pipe(said[0]);
    run.err = read_pipe(err[0]);
    ::close(said[0]);
    ::close(err[0]);
    // After a failed fork nobody holds the write ends, so both reads ended at once with no text
    // and the descriptors are already closed.
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    int status = -1;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    // If neither case holds, `ending` stays empty and matches no expected text.
    if (WIFEXITED(status)) {
        run.ending = "exit " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        run.ending = "signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

// A failed or short write goes unreported; the `!` is there because GCC's unused-result warning
// ignores a plain cast to void.
void say(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

}  // namespace sysio_test
