// bench-log-lines: every transfer log line made by the client's formatter,
// against the same line made with one printf call per element, both written
// to /dev/null through standard output; medians of several rounds. It needs
// nothing but the C library, so the ARM build runs it under qemu-arm, where
// only the ratios mean anything. The figures go to bench/results.py as
// log_lines/SETTING/TRANSFER/VALUES/..., SETTING named by --setting.
#include "figures/figure_file.h"
#include "log_lines.h"

#include <getopt.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench_lines;

// Reads errno when it is called, so call it straight after the step that failed, before another
// library call can change errno.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench-log-lines: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Milliseconds on a clock that setting the system time does not move; only differences between two
// readings mean anything. A reading of 2 s and 500,000 ns gives 2000.5.
double now_ms() {
    timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) fail("clock_gettime");
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times `make` once per round and returns the middle time, so one slow round does not shift the
// result. `rounds` must be at least 1, which positive() ensures: with no times there would be no
// element to return.
template <typename Make>
double median_ms(int rounds, Make make) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const double start = now_ms();
        make();
        // The flush belongs inside the timed span: text still in the stdio buffer would otherwise
        // be written during the next round and charged to it.
        if (std::fflush(stdout) != 0) fail("write to /dev/null");
        times.push_back(now_ms() - start);
    }
    std::sort(times.begin(), times.end());
    // With 5 rounds this is index 2, the true middle; with 4 it is also index 2, the larger of the
    // middle two.
    return times[times.size() / 2];
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: bench-log-lines [--rounds=N] [--divisor=N] [--setting=NAME]\n"
                 "  --rounds=N      rounds per line, the median is reported (default 5)\n"
                 "  --divisor=N     lines of 1/N of a transfer's elements (default 1)\n"
                 "  --setting=NAME  the figures' middle name (default native)\n");
}

// Accepts a whole decimal number from 1 to 1,000,000 and exits with status 2 on anything else.
// "12x" stops at the x and "abc" at its first letter, so `*end` rejects both; a number too large
// for long comes back as the largest long and fails the range check.
int positive(const char* text) {
    char* end;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1000000) {
        std::fprintf(stderr, "bench-log-lines: not a positive count: %s\n", text);
        usage(stderr);
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int divisor = 1;
    std::string setting = "native";
    const option options[] = {{"rounds", required_argument, nullptr, 'r'},
                              {"divisor", required_argument, nullptr, 'd'},
                              {"setting", required_argument, nullptr, 's'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    // Options are parsed before standard output is redirected, so --help still reaches the caller.
    // An unknown option or a missing argument comes back as '?' and takes the default case.
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
            case 'r':
                rounds = positive(optarg);
                break;
            case 'd':
                divisor = positive(optarg);
                break;
            case 's':
                setting = optarg;
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    // getopt_long leaves optind at the first argument that is not an option, so a stray word ends
    // the run here.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }

    // The report keeps the standard output the program got; the lines go to
    // /dev/null, as a run with its output thrown away would.
    const int report_fd = ::dup(STDOUT_FILENO);
    // fdopen is skipped when dup failed, which leaves dup's errno for fail() to print.
    std::FILE* report = report_fd < 0 ? nullptr : ::fdopen(report_fd, "w");
    if (report == nullptr) fail("dup stdout");
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("freopen /dev/null");

    bench_figures::FigureFile figures;
    std::fprintf(report, "%-13s %-12s %9s %12s %12s %8s\n", "line", "values", "elements",
                 "printf ms", "formatter ms", "ratio");
    for (const LineCase& line : line_cases) {
        for (const ValueSet set : {ValueSet::uniform, ValueSet::random_bits}) {
            // Integer division drops the remainder: 64,000 doubles with --divisor=3 give 21,333.
            const int count = line.count() / divisor;
            // Built once, outside the timing, and shared by both measurements, so the two makers
            // format identical elements.
            const std::vector<unsigned char> values = make_values(line, set, count);
            const double with_printf =
                median_ms(rounds, [&] { printf_line(line, values.data(), count); });
            const double with_formatter =
                median_ms(rounds, [&] { formatter_line(line, values.data(), count); });
            bench_figures::FigureFile figures;
            // The ratio is printf time over formatter time: 12 ms against 3 ms prints 4.0x, and
            // above 1 the formatter is faster.
            std::fprintf(report, "%-13s %-12s %9d %12.3f %12.3f %7.1fx\n", line.transfer,
                         name_of(set), count, with_printf, with_formatter,
                         with_printf / with_formatter);
            const std::string name =
                "log_lines/" + setting + "/" + line.transfer + "/" + name_of(set);
            figures.add(name + "/printf_ms", with_printf, "ms", rounds);
            figures.add(name + "/formatter_ms", with_formatter, "ms", rounds);
            figures.add(name + "/printf_over_formatter", with_printf / with_formatter, "ratio",
                        rounds);
        }
    }
    // Closing flushes the buffered report, so a report that could not be written makes the exit
    // status 1.
    return std::fclose(report) == 0 ? 0 : 1;
}
