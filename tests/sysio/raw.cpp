#include "raw.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sysio_test {
namespace {

std::atomic<int> signals_delivered{0};

extern "C" void count_signal(int) { signals_delivered.fetch_add(1); }

// A TCP connection over loopback, made with a listener of its own.
void connect_loopback(int ends[2]) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ends[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ends[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(ends[1], 0) << std::strerror(errno);
    ::close(listener);
}

}  // namespace

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

Connection::Connection(Kind kind) {
    if (kind == Kind::socketpair) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0)
            << std::strerror(errno);
    } else {
        connect_loopback(ends_);
    }
}

Connection::~Connection() {
    for (int fd : ends_) {
        if (fd >= 0) ::close(fd);
    }
}

void Connection::close_theirs() {
    ::close(ends_[1]);
    ends_[1] = -1;
}

void Connection::reset_theirs() {
    const linger abort_on_close{1, 0};
    EXPECT_EQ(::setsockopt(ends_[1], SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close),
              0);
    close_theirs();
}

bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

Bytes read_to_end(int fd, std::chrono::milliseconds pause) {
    Bytes bytes;
    std::vector<unsigned char> piece(64 << 10);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
        std::this_thread::sleep_for(pause);
    }
}

Interrupter::Interrupter(std::chrono::milliseconds interval, std::chrono::milliseconds lasting) {
    const pthread_t target = ::pthread_self();
    const auto until = Clock::now() + lasting;
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &replaced_), 0);
    sender_ = std::thread([this, target, interval, until] {
        while (!stopping_.load() && Clock::now() < until) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(interval);
        }
    });
}

Interrupter::~Interrupter() {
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
    if (child == 0) {
        ::dup2(err[1], 2);
        body(said[1]);
        ::_exit(0);
    }
    ::close(said[1]);
    ::close(err[1]);
    ChildRun run;
    const Bytes said_bytes = read_to_end(said[0]);
    const Bytes err_bytes = read_to_end(err[0]);
    run.said.assign(said_bytes.begin(), said_bytes.end());
    run.err.assign(err_bytes.begin(), err_bytes.end());
    ::close(said[0]);
    ::close(err[0]);
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    int status = -1;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.ending = "exit " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        run.ending = "signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

void say(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

}  // namespace sysio_test
