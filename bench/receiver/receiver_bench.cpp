// relay-receiver under load on loopback: 1, 16 and 64 clients at once, each
// making complete report runs back to back (the stream protocol of a
// pathrelay run: the opening byte, then five rounds of five acknowledged
// transfers), with and without 200 idle connections held open, against the
// same clients served by a minimal server that takes one connection at a
// time. Prints report runs per second and the 99th percentile of a run, and
// hands them to bench/results.py.
#include "figures/figure_file.h"
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <pathrelay/peer.h>

#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto measured_for = std::chrono::milliseconds(1500);
constexpr int idle_count = 200;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench-receiver: %s\n", what);
    std::exit(1);
}

bool transfer(int fd, const void* data, std::size_t size) {
    char ack;
    const char mine = 0x2A;
    return sysio::send_all(fd, data, size).complete() &&
           sysio::read_exact(fd, &ack, 1).complete() && sysio::send_all(fd, &mine, 1).complete();
}

sysio::Fd connect_to(int port) {
    auto opened = sysio::open_socket(SOCK_STREAM);
    sysio::Error error = opened.error;
    sysio::Fd fd = std::move(opened.value);
    if (!error) error = sysio::set_no_delay(fd.get());
    if (!error) {
        error = sysio::connect_stream(
            fd.get(), sysio::ipv4(INADDR_LOOPBACK, static_cast<std::uint16_t>(port)));
    }
    if (error) fail("connect");
    return fd;
}

// One complete report run on a connection of its own.
void report_run(int port) {
    static const char first[] = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
    static const char second[] = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";
    const int code = 5;
    const int first_length = static_cast<int>(std::strlen(first));
    const int second_length = static_cast<int>(std::strlen(second));
    const sysio::Fd fd = connect_to(port);
    const char opening = 1;
    bool ok = sysio::send_all(fd.get(), &opening, 1).complete();
    for (int round = 0; ok && round < 5; ++round) {
        ok = transfer(fd.get(), &code, 4) && transfer(fd.get(), &first_length, 4) &&
             transfer(fd.get(), first, first_length) && transfer(fd.get(), &second_length, 4) &&
             transfer(fd.get(), second, second_length);
    }
    if (!ok) fail("a report run failed");
}

struct Figures {
    double runs_per_second;
    double p99_ms;
};

Figures measure(int port, int clients) {
    std::vector<std::vector<double>> durations(clients);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                const auto begun = Clock::now();
                report_run(port);
                durations[i].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
            }
        });
    }
    std::this_thread::sleep_for(measured_for);
    stop.store(true);
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& some : durations) all.insert(all.end(), some.begin(), some.end());
    std::sort(all.begin(), all.end());
    const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return {static_cast<double>(all.size()) / seconds, p99};
}

// The minimal server: one connection at a time, served to its end with Peer.
void serve_one_at_a_time(int listener) {
    for (;;) {
        const int fd = accept_client(listener);
        if (fd < 0) return;
        Peer peer(fd);
        if (peer.recv_opening_byte() < 0) continue;
        int code, length;
        char path[4096];
        while (peer.recv_ints(&code, 1) == 1 && peer.recv_ints(&length, 1) == 1 &&
               peer.recv_bytes_kept(path, sizeof path, length) == length &&
               peer.recv_ints(&length, 1) == 1 &&
               peer.recv_bytes_kept(path, sizeof path, length) == length) {
        }
    }
}

// relay-receiver on a port of its choosing; its report is read and dropped.
struct Receiver {
    int port = 0;
    int pid = 0;
};

Receiver start_receiver(const char* program) {
    // The shell says the receiver's process id first, so that it can be
    // stopped at the end.
    const std::string command = std::string(program) +
                                " --port 0 --idle-timeout 0 --max-connections 400 2>/dev/null"
                                " & echo $!; wait";
    FILE* report = ::popen(command.c_str(), "r");
    if (report == nullptr) fail("cannot start relay-receiver");
    char line[512];
    Receiver receiver;
    if (std::fgets(line, sizeof line, report) == nullptr ||
        std::sscanf(line, "%d", &receiver.pid) != 1 ||
        std::fgets(line, sizeof line, report) == nullptr ||
        std::sscanf(line, "relay-receiver: listening on 127.0.0.1:%d", &receiver.port) != 1) {
        fail("no listening line from relay-receiver");
    }
    std::thread([report] {
        char dropped[4096];
        while (std::fgets(dropped, sizeof dropped, report) != nullptr) {
        }
    }).detach();
    return receiver;
}

// One row of the table, and its figures: receiver/SERVER/N_clients[_200_idle]/...
void report(bench_figures::FigureFile& figures, const char* server, int clients, int idle,
            const Figures& measured) {
    std::printf("%-22s %7d %6d %12.1f %10.3f\n", server, clients, idle, measured.runs_per_second,
                measured.p99_ms);
    std::fflush(stdout);
    std::string name =
        std::string("receiver/") + server + "/" + std::to_string(clients) + "_clients";
    if (idle > 0) name += "_" + std::to_string(idle) + "_idle";
    figures.add(name + "/runs_per_s", measured.runs_per_second, "runs/s", 1);
    figures.add(name + "/p99_ms", measured.p99_ms, "ms", 1);
}

}  // namespace

int main() {
    bench_figures::FigureFile figures;
    std::printf("%-22s %7s %6s %12s %10s\n", "server", "clients", "idle", "runs/s", "p99 ms");
    int minimal_port = 0;
    const int listener = listen_for_clients("127.0.0.1", 0, &minimal_port);
    if (listener < 0) fail("listen");
    std::thread(serve_one_at_a_time, listener).detach();
    for (int clients : {1, 16, 64}) {
        report(figures, "one-at-a-time", clients, 0, measure(minimal_port, clients));
    }

    const Receiver receiver = start_receiver(RELAY_RECEIVER);
    const int port = receiver.port;
    Figures one_client{}, without_idle{};
    for (int clients : {1, 16, 64}) {
        const Figures measured = measure(port, clients);
        if (clients == 1) one_client = measured;
        if (clients == 64) without_idle = measured;
        report(figures, "relay-receiver", clients, 0, measured);
    }
    std::vector<sysio::Fd> idle;
    for (int i = 0; i < idle_count; ++i) idle.push_back(connect_to(port));
    Figures with_idle{};
    for (int clients : {1, 16, 64}) {
        const Figures measured = measure(port, clients);
        if (clients == 64) with_idle = measured;
        report(figures, "relay-receiver", clients, idle_count, measured);
    }
    const double scaling = without_idle.runs_per_second / one_client.runs_per_second;
    const double idle_cost = with_idle.p99_ms / without_idle.p99_ms;
    std::printf("runs/s of 64 clients / 1 client: %.1fx\n", scaling);
    std::printf("p99 of 64 clients with 200 idle / without: %.2fx\n", idle_cost);
    figures.add("receiver/relay-receiver/runs_64_over_1_client", scaling, "ratio", 1);
    figures.add("receiver/relay-receiver/p99_idle_over_without", idle_cost, "ratio", 1);
    std::fflush(stdout);
    ::kill(receiver.pid, SIGTERM);
    // The minimal server's thread ends with the process.
    std::_Exit(0);
}
