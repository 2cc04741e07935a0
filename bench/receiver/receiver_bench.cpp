// relay-receiver under load on loopback, each server a process of its own:
//
// - runs per second of 1 to 1,024 clients at once, each making complete
//   report runs back to back, against the floor server (bench-receiver-floor,
//   the exchange alone on one epoll loop per core), in interleaved windows;
// - 10,000 idle connections held open: the receiver's resident memory, and
//   the 99th percentile of a new client's run against that with none;
// - its standard output a pipe that nobody reads, filled: whether an idle
//   limit of 1 s still closes a silent connection on time, and how long a
//   SIGTERM takes to end the process.
//
// Prints the tables and hands the figures to bench/results.py.
#include "fail.h"
#include "load.h"
#include "server_process.h"

#include "figures/figure_file.h"

#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace receiver_bench {
namespace {

using namespace std::chrono_literals;

// Above every count of connections the benchmark opens, whatever the
// receiver's default is.
constexpr const char* max_connections = "12000";
// How long a silent connection or a stop may take before it counts as
// never: the figure is then this bound.
constexpr auto waited_at_most = 5s;

struct Settings {
    int rounds = 5;
    std::chrono::milliseconds window{1000};
    int idle = 10000;
    std::vector<int> client_counts{1, 16, 64, 256, 1024};
    // The parts measured, by name (see `parts` below); all by default.
    std::vector<std::string> measured;
    std::string receiver;
    std::string floor;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs per second against the floor, each count in rounds of one window
// each, the order swapped from round to round.
void throughput(const Settings& settings, bench_figures::FigureFile& figures) {
    ServerProcess floor({settings.floor, "0"}, Output::drained);
    ServerProcess receiver({settings.receiver, "--port", "0", "--max-connections", max_connections},
                           Output::drained);
    std::printf("%-16s %8s %12s %10s\n", "server", "clients", "runs/s", "p99 ms");
    for (const int clients : settings.client_counts) {
        struct Series {
            const char* name;
            int port;
            std::vector<double> rates, p99s;
        } series[] = {{"floor", floor.port(), {}, {}}, {"relay-receiver", receiver.port(), {}, {}}};
        std::vector<double> ratios;
        for (Series& server : series) drive({server.port, clients, 200ms});  // warm-up
        for (int round = 0; round < settings.rounds; ++round) {
            double rate[2];
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (turn + round) % 2;
                const Window window = drive({series[which].port, clients, settings.window});
                rate[which] = window.runs_per_second();
                series[which].rates.push_back(rate[which]);
                series[which].p99s.push_back(p99(window.run_ms));
            }
            ratios.push_back(rate[0] > 0 ? rate[1] / rate[0] : 0);
        }
        for (const Series& server : series) {
            const std::string prefix = std::string("receiver/") + server.name + "/" +
                                       std::to_string(clients) + "_clients/";
            std::printf("%-16s %8d %12.0f %10.3f\n", server.name, clients, median(server.rates),
                        median(server.p99s));
            figures.add(prefix + "runs_per_s", median(server.rates), "runs/s", settings.rounds);
            figures.add(prefix + "p99_ms", median(server.p99s), "ms", settings.rounds);
        }
        const double ratio = median(ratios);
        std::printf("  relay-receiver / floor, %d clients: %.3f\n", clients, ratio);
        figures.add("receiver/relay-receiver/runs_" + std::to_string(clients) + "_over_floor",
                    ratio, "ratio", settings.rounds);
        std::fflush(stdout);
    }
    for (const auto& [name, server] :
         {std::pair{"floor server", &floor}, {"relay-receiver", &receiver}}) {
        if (!server->errors().empty()) std::printf("%s said:\n%s", name, server->errors().c_str());
    }
}

int connect_idle(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail_system("connect an idle connection");
    }
    return fd;
}

// Waits until the receiver holds `count` descriptors (or at most that
// many, `releasing`).
void wait_for_descriptors(const ServerProcess& receiver, int count, bool releasing) {
    const auto until = Clock::now() + 60s;
    for (;;) {
        const int open = receiver.open_descriptors();
        if (releasing ? open <= count : open >= count) return;
        if (Clock::now() > until) {
            fail(releasing ? "the idle connections were not all closed within 60 s"
                           : "the idle connections were not all accepted within 60 s");
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Memory and a new client's 99th percentile with many idle connections, in
// rounds of a window without them and one with, the order swapped from
// round to round (so the connections are opened and closed every other
// round). The percentiles are of all the windows' runs of each kind;
// the memory is the most the receiver held.
void idle_connections(const Settings& settings, bench_figures::FigureFile& figures) {
    ServerProcess receiver({settings.receiver, "--port", "0", "--idle-timeout", "0",
                            "--max-connections", max_connections},
                           Output::drained);
    drive({receiver.port(), 1, 200ms});  // warm-up
    const int before = receiver.open_descriptors();
    const double resident_without = receiver.resident_mb();
    double resident_with = 0, opened_s = 0;
    std::vector<double> runs[2];  // without, with
    std::vector<int> idle;
    for (int round = 0; round < settings.rounds; ++round) {
        for (const bool with : {round % 2 == 1, round % 2 == 0}) {
            if (with && idle.empty()) {
                const auto opening = Clock::now();
                for (int i = 0; i < settings.idle; ++i)
                    idle.push_back(connect_idle(receiver.port()));
                wait_for_descriptors(receiver, before + settings.idle, false);
                opened_s = std::chrono::duration<double>(Clock::now() - opening).count();
            } else if (!with && !idle.empty()) {
                for (const int fd : idle) ::close(fd);
                idle.clear();
                wait_for_descriptors(receiver, before, true);
            }
            const std::vector<double> some = drive({receiver.port(), 1, settings.window}).run_ms;
            runs[with].insert(runs[with].end(), some.begin(), some.end());
            if (with) resident_with = std::max(resident_with, receiver.resident_mb());
        }
    }
    for (const int fd : idle) ::close(fd);

    const std::string with_name = std::to_string(settings.idle) + "_idle";
    const double p99_without = p99(runs[0]), p99_with = p99(runs[1]);
    std::printf("%d idle connections opened and accepted in %.2f s\n", settings.idle, opened_s);
    std::printf("resident memory: %.1f MB with none idle, %.1f MB with %d\n", resident_without,
                resident_with, settings.idle);
    std::printf("p99 of a run: %.3f ms with none idle, %.3f ms with %d: %.3f\n", p99_without,
                p99_with, settings.idle, p99_with / p99_without);
    figures.add("receiver/relay-receiver/no_idle/rss_mb", resident_without, "MB", 1);
    figures.add("receiver/relay-receiver/" + with_name + "/rss_mb", resident_with, "MB", 1);
    figures.add("receiver/relay-receiver/no_idle/p99_ms", p99_without, "ms", settings.rounds);
    figures.add("receiver/relay-receiver/" + with_name + "/p99_ms", p99_with, "ms",
                settings.rounds);
    figures.add("receiver/relay-receiver/p99_" + with_name + "_over_none", p99_with / p99_without,
                "ratio", settings.rounds);
    std::fflush(stdout);
}

// Seconds until the server ends a connection that sends nothing, or the
// bound when it does not.
double until_closed(int port) {
    const int fd = connect_idle(port);
    const auto opened = Clock::now();
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(waited_at_most / 1ms));
    const double waited = std::chrono::duration<double>(Clock::now() - opened).count();
    ::close(fd);
    return ready == 1 ? waited : std::chrono::duration<double>(waited_at_most).count();
}

// Runs of 16 clients in one window of `length` against a stalled server.
int stalled_runs(const ServerProcess& server, std::chrono::milliseconds length) {
    return static_cast<int>(drive({server.port(), 16, length, true}).run_ms.size());
}

// The receiver's output a pipe that nobody reads: runs of 16 clients fill
// it (and whatever the receiver queues behind it); then a silent connection
// under an idle limit of 1 s, and a stop.
void stalled_output(const Settings& settings, bench_figures::FigureFile& figures) {
    ServerProcess receiver({settings.receiver, "--port", "0", "--idle-timeout", "1",
                            "--max-connections", max_connections},
                           Output::stalled);
    // The pipe is full once a window of runs adds nothing to it. How many
    // bytes a full pipe holds depends on how the writes fell into its
    // pages (a write's tail starts a page of its own when the last one has
    // no room for it), so no count of bytes tells: a writer that made
    // middling writes leaves a full pipe a sixth empty. A loaded machine
    // only makes it take longer.
    int filled_runs = 0;
    bool full = false;
    for (const auto until = Clock::now() + 30s; !full && Clock::now() < until;) {
        const int queued = receiver.output_queued();
        filled_runs += stalled_runs(receiver, 250ms);
        full = queued > 0 && receiver.output_queued() == queued;
    }
    const int full_at = receiver.output_queued();
    if (!full) {
        fail("the receiver's output did not fill within 30 s: its pipe holds " +
             std::to_string(full_at) + " bytes after " + std::to_string(filled_runs) + " runs");
    }
    // Past the pipe: whatever the receiver keeps for later fills too, until
    // it stops reading (a server that drops lines never does).
    bool stopped_reading = false;
    for (int window = 0; window < 20 && !stopped_reading; ++window) {
        const int runs = stalled_runs(receiver, 250ms);
        filled_runs += runs;
        stopped_reading = runs == 0;
    }
    const double idle_close_s = until_closed(receiver.port());
    const double stop_s = receiver.stop_within(waited_at_most);
    std::printf("standard output stalled after %d runs (its pipe full at %d bytes)%s:\n",
                filled_runs, full_at, stopped_reading ? ", then the server stopped reading" : "");
    std::printf("  a silent connection under --idle-timeout 1 closed after %.3f s%s\n",
                idle_close_s, idle_close_s >= 5 ? " (not within the 5 s waited)" : "");
    std::printf("  SIGTERM to exit: %.3f s%s\n", stop_s,
                stop_s >= 5 ? " (not within the 5 s waited; killed)" : "");
    figures.add("receiver/relay-receiver/stalled_output/idle_close_s", idle_close_s, "s", 1);
    figures.add("receiver/relay-receiver/stalled_output/stop_s", stop_s, "s", 1);
    std::fflush(stdout);
}

// Every descriptor the hard limit allows: 10,000 idle connections and
// 1,024 clients' need more than the usual soft limit, in the benchmark and
// in the servers, which start with its limits.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail_system("getrlimit");
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail_system("setrlimit");
}

struct Part {
    const char* name;
    void (*measure)(const Settings&, bench_figures::FigureFile&);
};
constexpr Part parts[] = {
    {"throughput", throughput}, {"idle", idle_connections}, {"stalled", stalled_output}};

constexpr const char* usage_text =
    "Usage: bench-receiver [OPTION]... RELAY_RECEIVER FLOOR_SERVER\n"
    "relay-receiver under many clients against the floor server, with 10,000\n"
    "idle connections, and with its standard output stalled.\n"
    "\n"
    "  --rounds=N      interleaved windows of each server per count (default 5)\n"
    "  --window-ms=N   the length of a window (default 1000)\n"
    "  --idle=N        idle connections held (default 10000)\n"
    "  --clients=LIST  the counts of clients at once, comma-separated\n"
    "                  (default 1,16,64,256,1024)\n"
    "  --measure=LIST  the parts to measure, comma-separated, of throughput,\n"
    "                  idle and stalled (default all three)\n"
    "  --help          show this text\n";

[[noreturn]] void usage_error(const char* message) {
    std::fprintf(stderr, "bench-receiver: %s\nTry 'bench-receiver --help' for more information.\n",
                 message);
    std::exit(2);
}

std::vector<std::string> part_names(const std::string& list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        names.push_back(list.substr(at, comma - at));
        at = comma + 1;
        if (std::none_of(std::begin(parts), std::end(parts),
                         [&](const Part& part) { return names.back() == part.name; })) {
            usage_error("--measure takes throughput, idle and stalled");
        }
    }
    return names;
}

int positive(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) {
        usage_error("a count must be a whole number from 1 to 1000000");
    }
    return static_cast<int>(value);
}

std::vector<int> counts(const std::string& list) {
    std::vector<int> numbers;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        numbers.push_back(positive(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return numbers;
}

Settings parse(int argc, char** argv) {
    static const option options[] = {{"rounds", required_argument, nullptr, 'r'},
                                     {"window-ms", required_argument, nullptr, 'w'},
                                     {"idle", required_argument, nullptr, 'i'},
                                     {"measure", required_argument, nullptr, 'm'},
                                     {"clients", required_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    Settings settings;
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
            case 'r':
                settings.rounds = positive(optarg);
                break;
            case 'w':
                settings.window = std::chrono::milliseconds(positive(optarg));
                break;
            case 'i':
                settings.idle = positive(optarg);
                break;
            case 'm':
                settings.measured = part_names(optarg);
                break;
            case 'c':
                settings.client_counts = counts(optarg);
                break;
            case 'h':
                std::fputs(usage_text, stdout);
                std::exit(0);
            default:
                usage_error("unknown option or missing value");
        }
    }
    if (argc - optind != 2) usage_error("give RELAY_RECEIVER and FLOOR_SERVER");
    settings.receiver = argv[optind];
    settings.floor = argv[optind + 1];
    return settings;
}

}  // namespace
}  // namespace receiver_bench

int main(int argc, char** argv) {
    using namespace receiver_bench;
    const Settings settings = parse(argc, argv);
    raise_descriptor_limit();
    bench_figures::FigureFile figures;
    for (const Part& part : parts) {
        const auto& chosen = settings.measured;
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), part.name) != chosen.end()) {
            part.measure(settings, figures);
        }
    }
    return 0;
}
