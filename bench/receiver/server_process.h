// A server under measurement, run as a process of its own on a port it
// chooses: its listening line read for the port, then its standard output
// either read and dropped or left unread to fill (a stalled log reader),
// its standard error read and kept for the end. It dies with the
// benchmark.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace receiver_bench {

enum class Output { drained, stalled };

class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, Output output);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // VmRSS, in MB (of 2^20 bytes).
    double resident_mb() const;
    int open_descriptors() const;
    // A stalled output: the bytes waiting in its pipe.
    int output_queued() const;
    // Sends SIGTERM and waits for the exit; the seconds it took, or
    // `limit` when it had not exited by then (it is killed).
    double stop_within(std::chrono::duration<double> limit);
    // What it wrote on standard error (the first lines of it).
    std::string errors() const;

private:
    void drain(Output output);

    pid_t pid_ = -1;
    int port_ = 0;
    int out_ = -1;
    int err_ = -1;
    int stop_drain_[2] = {-1, -1};
    mutable std::mutex errors_lock_;
    std::string errors_;
    std::thread drainer_;
};

}  // namespace receiver_bench
