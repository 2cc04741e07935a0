// The other side of the system-call layer's tests, made of raw system calls
// (the sockets of tests/support) only: sysio is the code under test, so
// nothing here uses it.
#pragma once

#include "support/sockets.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sysio_test {

using test_support::Bytes;
using Clock = std::chrono::steady_clock;

// Milliseconds since `start`.
long long ms_since(Clock::time_point start);

// `size` bytes that differ from their neighbours, so that a byte lost,
// doubled or out of order shows.
Bytes pattern(std::size_t size);

// Two connected stream sockets: a pair of local sockets, or a TCP
// connection over loopback; ours is the one the code under test uses.
class Connection {
public:
    enum class Kind { socketpair, loopback };
    explicit Connection(Kind kind);

    int ours() const { return ends_.first.fd(); }
    int theirs() const { return ends_.second.fd(); }
    test_support::Socket& their_end() { return ends_.second; }
    void close_theirs() { ends_.second.close(); }
    // Closes their end with a reset (SO_LINGER 0): on TCP our next call
    // fails with ECONNRESET.
    void reset_theirs();

private:
    test_support::SocketPair ends_;
};

// SIGUSR1 sent to the thread that makes it every `interval`, for `lasting`
// or until it is destroyed (by the same thread), with a handler installed
// without SA_RESTART, so that every call it interrupts returns EINTR. The
// handler only counts.
class Interrupter {
public:
    Interrupter(std::chrono::milliseconds interval, std::chrono::milliseconds lasting);
    ~Interrupter();
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    static int delivered();

private:
    struct sigaction replaced_ {};
    std::atomic<bool> stopping_{false};
    std::thread sender_;
};

// What a child process made by fork came to.
struct ChildRun {
    std::string said;    // what it wrote on its `said` descriptor
    std::string err;     // its standard error
    std::string ending;  // "exit 0", "signal 12"
};

// Runs `body` in a child made by fork, with its standard error on a pipe
// of its own and `said` (above 2) open for what it has to tell; the child
// exits 0 when `body` returns. Whatever it changes (signal actions,
// descriptors, limits) stays in the child.
ChildRun run_in_child(const std::function<void(int said)>& body);

// Writes `text` on `fd` with one write: async-signal-safe.
void say(int fd, const char* text);

}  // namespace sysio_test
