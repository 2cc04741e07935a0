// The typed transfers over loopback, each of 512,000 bytes, against a peer
// that keeps the server's side at once: every receive and send with uniform
// values and with random bit patterns, each in turns with the floor of a
// plain recv or send loop moving the same bytes with the same
// acknowledgement exchange, and beside its log line alone, made as the
// client makes it and as the former per-element printf calls made it. The
// client's standard output goes to /dev/null, as a run with its output
// thrown away would; the report, closed by a summary of the ratios, goes to
// the standard output the program was started with, and its figures to
// bench/results.py.
#include "figures/figure_file.h"
#include "log_lines.h"
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <pathrelay/client.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace bench_lines;

constexpr int chunk_limit = 64000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench-client-transfers: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void fail(const char* what, const sysio::Error& error) {
    errno = error.number;
    fail(what);
}

bool send_all(int fd, const void* data, std::size_t size) {
    return sysio::send_all(fd, data, size).complete();
}

// In reads of at most 64,000 bytes, as the client's receives make them.
bool recv_exact(int fd, char* area, int size) {
    for (int gathered = 0; gathered < size;) {
        const sysio::Transfer read = sysio::read_once(
            fd, area + gathered, static_cast<std::size_t>(std::min(chunk_limit, size - gathered)));
        if (!read.complete()) return false;
        gathered += static_cast<int>(read.moved);
    }
    return true;
}

bool recv_byte(int fd) {
    char byte;
    return sysio::read_exact(fd, &byte, 1).complete();
}

enum class Direction { to_client, from_client };

// The server's side, again until the client goes: for receives by the
// client the payload at once, then the client's byte, then its own; for
// sends the payload, its byte, then the client's.
class Peer {
public:
    Peer(Direction direction, std::vector<unsigned char> payload)
        : direction_(direction), payload_(std::move(payload)) {
        auto listening = sysio::listen_stream(sysio::ipv4(INADDR_LOOPBACK, 0), 1);
        if (!listening.ok()) fail("listen", listening.error);
        listener_ = std::move(listening.value);
        const auto address = sysio::local_address(listener_.get());
        if (!address.ok()) fail("listen", address.error);
        port_ = ntohs(address.value.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() { thread_.join(); }

    int port() const { return port_; }

private:
    void serve() {
        const auto accepted = sysio::accept_stream(listener_.get());
        if (!accepted.ok()) fail("accept", accepted.error);
        const int fd = accepted.value.connection.get();
        const char ack = 0x2A;
        std::vector<char> area(payload_.size());
        const int size = static_cast<int>(payload_.size());
        // The opening byte, then transfers until the client closes.
        if (recv_byte(fd)) {
            if (direction_ == Direction::to_client) {
                while (send_all(fd, payload_.data(), payload_.size()) && recv_byte(fd) &&
                       send_all(fd, &ack, 1)) {
                }
            } else {
                while (recv_exact(fd, area.data(), size) && send_all(fd, &ack, 1) &&
                       recv_byte(fd)) {
                }
            }
        }
    }

    Direction direction_;
    std::vector<unsigned char> payload_;
    sysio::Fd listener_;
    int port_ = 0;
    std::thread thread_;
};

// The Client operation of each transfer: true when it moved it all.
struct TransferOperation {
    const char* transfer;
    bool (*run)(Client& client, void* values, int count);
};

constexpr TransferOperation operations[] = {
    {"recv_ints",
     [](Client& c, void* v, int n) { return c.recv_ints(static_cast<int*>(v), n) == n; }},
    {"recv_floats",
     [](Client& c, void* v, int n) { return c.recv_floats(static_cast<float*>(v), n) == n; }},
    {"recv_doubles",
     [](Client& c, void* v, int n) { return c.recv_doubles(static_cast<double*>(v), n) == n; }},
    {"recv_bytes",
     [](Client& c, void* v, int n) { return c.recv_bytes(static_cast<char*>(v), n) == n; }},
    {"send_ints",
     [](Client& c, void* v, int n) {
         c.send_ints(static_cast<const int*>(v), n);
         return !c.stream_lost();
     }},
    {"send_floats",
     [](Client& c, void* v, int n) {
         c.send_floats(static_cast<const float*>(v), n);
         return !c.stream_lost();
     }},
    {"send_doubles",
     [](Client& c, void* v, int n) {
         c.send_doubles(static_cast<const double*>(v), n);
         return !c.stream_lost();
     }},
    {"send_bytes",
     [](Client& c, void* v, int n) {
         c.send_bytes(static_cast<const char*>(v), n);
         return !c.stream_lost();
     }},
};

const TransferOperation& operation_of(const LineCase& line) {
    for (const TransferOperation& operation : operations) {
        if (std::strcmp(operation.transfer, line.transfer) == 0) return operation;
    }
    std::fprintf(stderr, "bench-client-transfers: no operation for %s\n", line.transfer);
    std::exit(1);
}

bool is_receive(const LineCase& line) { return std::strncmp(line.transfer, "recv", 4) == 0; }

// The floor: a plain socket to a peer of its own, moving the same bytes in
// recv calls of at most 64,000 bytes into one area, or in one send call, and
// the same two acknowledgement bytes, with no copy, placing or log.
class FloorConnection {
public:
    explicit FloorConnection(Direction direction)
        : direction_(direction),
          peer_(direction, std::vector<unsigned char>(transfer_bytes, 0x5A)),
          area_(transfer_bytes) {
        auto opened = sysio::open_socket(SOCK_STREAM);
        sysio::Error error = opened.error;
        connection_ = std::move(opened.value);
        if (!error) {
            error = sysio::connect_stream(
                connection_.get(),
                sysio::ipv4(INADDR_LOOPBACK, static_cast<std::uint16_t>(peer_.port())));
        }
        if (!error) error = sysio::set_no_delay(connection_.get());
        if (error) fail("connect", error);
        if (!send_all(connection_.get(), &byte_, 1)) fail("send");
    }

    void transfer() {
        const int fd = connection_.get();
        if (direction_ == Direction::to_client) {
            if (!recv_exact(fd, area_.data(), transfer_bytes)) fail("recv");
            benchmark::DoNotOptimize(area_.data());
            if (!send_all(fd, &byte_, 1) || !recv_byte(fd)) fail("exchange");
        } else {
            if (!send_all(fd, area_.data(), area_.size())) fail("send");
            if (!recv_byte(fd) || !send_all(fd, &byte_, 1)) fail("exchange");
        }
    }

private:
    static constexpr char byte_ = 1;
    Direction direction_;
    Peer peer_;
    sysio::Fd connection_;
    std::vector<char> area_;
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Each iteration moves one transfer through the Client and one through the
// floor, in turns, first one then the other: both meet the same state of a
// shared machine, whose speed drifts over seconds more than the goals allow.
// The counters are the medians of each; the benchmark's own time is that of
// the whole iteration.
void transfer_benchmark(benchmark::State& state, const LineCase* line, ValueSet set) {
    const TransferOperation& operation = operation_of(*line);
    std::vector<unsigned char> values = make_values(*line, set, line->count());
    const Direction direction = is_receive(*line) ? Direction::to_client : Direction::from_client;
    Peer peer(direction, values);
    FloorConnection floor(direction);
    std::vector<double> transfer_ms, floor_ms;
    {
        auto client = std::make_unique<Client>(peer.port(), 0, "127.0.0.1", 1);
        std::vector<unsigned char> area = values;
        bool floor_first = false;
        // The floor's peer slept while the Client moved its transfer: one
        // untimed transfer wakes it, so that the timed one runs back to back,
        // as a floor does on its own.
        const auto time_floor = [&] {
            floor.transfer();
            const double start = now_ms();
            floor.transfer();
            floor_ms.push_back(now_ms() - start);
        };
        for (auto _ : state) {
            if (floor_first) time_floor();
            const double start = now_ms();
            if (!operation.run(*client, area.data(), line->count())) {
                state.SkipWithError("short transfer");
                break;
            }
            transfer_ms.push_back(now_ms() - start);
            if (!floor_first) time_floor();
            floor_first = !floor_first;
        }
    }
    std::fflush(stdout);
    state.counters["transfer_ms"] = median_of(transfer_ms);
    state.counters["floor_ms"] = median_of(floor_ms);
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

// A transfer's log lines alone, printed the same way to /dev/null: its own
// line and the three of the acknowledgement exchange.
using LineMaker = void (*)(const LineCase& line, const void* values, int count);

void line_benchmark(benchmark::State& state, const LineCase* line, ValueSet set, LineMaker make) {
    const std::vector<unsigned char> values = make_values(*line, set, line->count());
    for (auto _ : state) {
        make(*line, values.data(), line->count());
        std::printf("Sending ack...\n");
        std::printf("Waiting for ack...\n");
        std::printf("Ack recieved.\n");
    }
    std::fflush(stdout);
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

std::string case_name(const LineCase& line, ValueSet set) {
    return std::string(line.transfer) + "/" + name_of(set);
}

void register_benchmarks() {
    const auto adjust = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
    };
    for (const LineCase& line : line_cases) {
        for (const ValueSet set : {ValueSet::uniform, ValueSet::random_bits}) {
            const std::string name = case_name(line, set);
            adjust(benchmark::RegisterBenchmark(("transfer/" + name).c_str(), transfer_benchmark,
                                                &line, set));
            adjust(benchmark::RegisterBenchmark(("line/" + name).c_str(), line_benchmark, &line,
                                                set, &formatter_line));
            adjust(benchmark::RegisterBenchmark(("printf_line/" + name).c_str(), line_benchmark,
                                                &line, set, &printf_line));
        }
    }
}

// Passes everything on to the console and keeps each benchmark's median
// (or its only run, without repetitions) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
                const std::string& name = run.run_name.function_name;
                const int rounds = static_cast<int>(std::max<std::int64_t>(1, run.repetitions));
                medians_[name] = {run.GetAdjustedRealTime(), rounds};
                // A transfer's own figures, and its floor's, are counters.
                for (const auto& [counter, value] : run.counters) {
                    medians_[name + "#" + counter] = {value, rounds};
                }
            }
        }
    }

    // Each transfer against its floor and each line against the printf
    // line, as a table and as figures; a benchmark the filter left out is
    // shown as "-" and has no figure.
    void summarize(std::ostream& out) const {
        bench_figures::FigureFile figures;
        char row[256];
        out << "\nmedians, ms   transfer     floor  x floor      line  printf line  printf/line\n";
        for (const LineCase& line : line_cases) {
            for (const ValueSet set : {ValueSet::uniform, ValueSet::random_bits}) {
                const std::string name = case_name(line, set);
                const std::string prefix = "transfers/" + name + "/";
                const Median moved =
                    figure(figures, prefix + "transfer_ms", "transfer/" + name + "#transfer_ms");
                const Median floor =
                    figure(figures, prefix + "floor_ms", "transfer/" + name + "#floor_ms");
                const Median made = figure(figures, prefix + "line_ms", "line/" + name);
                const Median printed =
                    figure(figures, prefix + "printf_line_ms", "printf_line/" + name);
                const Median over_floor =
                    ratio(figures, prefix + "transfer_over_floor", moved, floor);
                const Median over_line = ratio(figures, prefix + "printf_over_line", printed, made);
                std::snprintf(row, sizeof row, "%-26s %8s %9s %8s %9s %12s %12s\n", name.c_str(),
                              text(moved, "%.3f").c_str(), text(floor, "%.3f").c_str(),
                              text(over_floor, "%.1fx").c_str(), text(made, "%.3f").c_str(),
                              text(printed, "%.3f").c_str(), text(over_line, "%.1fx").c_str());
                out << row;
            }
        }
    }

private:
    struct Median {
        double value = 0;
        int rounds = 0;  // 0: not measured
    };

    // The median of `key`, added to the figures as `figure` when measured.
    Median figure(bench_figures::FigureFile& figures, const std::string& figure,
                  const std::string& key) const {
        const auto found = medians_.find(key);
        if (found == medians_.end()) return {};
        figures.add(figure, found->second.value, "ms", found->second.rounds);
        return found->second;
    }

    static Median ratio(bench_figures::FigureFile& figures, const std::string& figure,
                        const Median& of, const Median& to) {
        if (of.rounds == 0 || to.rounds == 0) return {};
        const Median quotient{of.value / to.value, std::min(of.rounds, to.rounds)};
        figures.add(figure, quotient.value, "ratio", quotient.rounds);
        return quotient;
    }

    static std::string text(const Median& median, const char* format) {
        if (median.rounds == 0) return "-";
        char digits[32];
        std::snprintf(digits, sizeof digits, format, median.value);
        return digits;
    }

    std::map<std::string, Median> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // The report keeps the standard output the program got; the client's
    // log goes to /dev/null.
    const int report_fd = ::dup(STDOUT_FILENO);
    FILE* report_file = report_fd < 0 ? nullptr : ::fdopen(report_fd, "w");
    if (report_file == nullptr) fail("dup stdout");
    __gnu_cxx::stdio_filebuf<char> report_buffer(report_file, std::ios::out);
    std::ostream report(&report_buffer);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("freopen");

    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.summarize(report);
    report.flush();
    return 0;
}
