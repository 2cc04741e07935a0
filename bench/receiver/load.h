// The benchmark's clients: many at once, each making complete report runs
// back to back against a server on 127.0.0.1, driven by a few threads with
// an epoll loop each, so that a thousand clients cost the machine no more
// than the runs themselves.
#pragma once

#include <chrono>
#include <vector>

namespace receiver_bench {

using Clock = std::chrono::steady_clock;

struct Load {
    int port = 0;
    int clients = 1;
    Clock::duration length = std::chrono::seconds(1);
    // A server that stops answering (its output stalled) is expected: the
    // runs still open at the end are dropped after this long instead of
    // ending the benchmark.
    bool server_may_stall = false;
};

// What one window of load measured: the runs that ended within it.
struct Window {
    std::vector<double> run_ms;  // each run, its connection opened to closed
    double seconds = 0;
    double runs_per_second() const { return seconds > 0 ? run_ms.size() / seconds : 0; }
};

// Runs the clients for `load.length`; the runs open at the end are taken
// to their end (or dropped, see server_may_stall) but not counted. A run
// that fails ends the benchmark with a message.
Window drive(const Load& load);

// The 99th percentile of a run, in ms (0 for no runs).
double p99(std::vector<double> run_ms);

}  // namespace receiver_bench
