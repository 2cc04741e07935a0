/*
 * Starts a server as a child process, learns its port from what it prints, and measures it from
 * outside through /proc, its pipes and signals. The constructor reads standard output up to the
 * listening line and only then starts the drain thread, so the two never compete for that pipe.
 * That thread shares errors_ with callers under errors_lock_. Destruction kills and reaps a child
 * not yet reaped, then stops the thread through the stop_drain_ pipe and joins it before the
 * descriptors it polls are closed.
 */
#include "server_process.h"

#include "fail.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace receiver_bench {
namespace {

constexpr std::size_t kept_error_bytes = 2000;

// Reads lines until the one that says where the server listens, within
// 10 s; what follows it is dropped.
std::string listening_line(int fd) {
    std::string text;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The line may arrive over several reads, so the whole text is searched again each time,
        // and its newline must be there too: a port 8080 cut after "80" would otherwise pass as
        // 80.
        const std::size_t said = text.find("listening on ");
        if (said != std::string::npos && text.find('\n', said) != std::string::npos) {
            return text.substr(said, text.find('\n', said) - said);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) != 1) {
            fail("no listening line within 10 s");
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) fail("the server ended before its listening line: " + text);
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, Output output) {
    int out[2], err[2];
    // Close-on-exec keeps these pipe ends out of any other server started while this one lives.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(stop_drain_, O_CLOEXEC) != 0) {
        fail_system("pipe2");
    }
    pid_ = ::fork();
    if (pid_ < 0) fail_system("fork");
    if (pid_ == 0) {
        // The child: gone when the benchmark goes, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The copies dup2 makes at 1 and 2 do not carry close-on-exec, so they alone survive the
        // exec.
        if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::perror(args[0]);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    const std::string line = listening_line(out_);
    const std::size_t colon = line.rfind(':');
    if (colon == std::string::npos || (port_ = std::atoi(line.c_str() + colon + 1)) <= 0) {
        fail(argv[0] + " said '" + line + "', not where it listens");
    }
    drainer_ = std::thread([this, output] { drain(output); });
}

ServerProcess::~ServerProcess() {
    // After stop_within has reaped the child pid_ is -1, and kill with -1 would signal every
    // process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (::write(stop_drain_[1], "", 1) != 1) std::perror("bench-receiver: stop the drain");
    drainer_.join();
    for (int fd : {out_, err_, stop_drain_[0], stop_drain_[1]}) ::close(fd);
}

// Reads the server's output until told to stop: standard output only when
// it is drained, standard error always.
void ServerProcess::drain(Output output) {
    char buffer[65536];
    int err = err_, out = output == Output::drained ? out_ : -1;
    for (;;) {
        // poll skips an entry whose descriptor is -1 and sets its revents to 0, so a stalled or
        // ended output needs no case of its own.
        pollfd watched[3] = {{stop_drain_[0], POLLIN, 0}, {err, POLLIN, 0}, {out, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            fail_system("poll");
        }
        if (watched[0].revents != 0) return;
        for (int i = 1; i < 3; ++i) {
            if (watched[i].revents == 0) continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                (i == 1 ? err : out) = -1;  // the end of that output: watched no more
            } else if (i == 1) {
                const std::lock_guard<std::mutex> lock(errors_lock_);
                // The limit is tested before appending, so the last piece is kept whole and the
                // text can pass 2000 bytes. Later output is still read, then dropped, so that the
                // server never blocks on a full error pipe.
                if (errors_.size() < kept_error_bytes) {
                    errors_.append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }
}

double ServerProcess::resident_mb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            double kilobytes = 0;
            // The kernel gives this value in kB: 20480 becomes 20.
            status >> kilobytes;
            return kilobytes / 1024;
        }
    }
    fail("no VmRSS for the server");
}

int ServerProcess::open_descriptors() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) fail_system("opendir /proc/PID/fd");
    // Skips "." and "..". The server's standard streams and sockets of its own count too, so
    // callers compare with an earlier count.
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
    ::closedir(directory);
    return count;
}

int ServerProcess::output_queued() const {
    int queued = 0;
    if (::ioctl(out_, FIONREAD, &queued) != 0) fail_system("the output pipe");
    return queued;
}

double ServerProcess::stop_within(std::chrono::duration<double> limit) {
    const auto sent = std::chrono::steady_clock::now();
    if (::kill(pid_, SIGTERM) != 0) fail_system("kill");
    for (;;) {
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        // Checked before the limit, so an exit seen on the last pass still counts as one. The 2 ms
        // sleep between passes bounds how finely the time is resolved.
        const pid_t ended = ::waitpid(pid_, nullptr, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return waited;
        }
        if (ended < 0) fail_system("waitpid");
        if (waited >= limit.count()) return limit.count();  // killed at the end
        ::usleep(2000);
    }
}

std::string ServerProcess::errors() const {
    const std::lock_guard<std::mutex> lock(errors_lock_);
    return errors_;
}

}  // namespace receiver_bench
