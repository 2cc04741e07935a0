// Times whole pathrelay runs against the reference receiver, interleaved
// with its two floors making the same byte exchange: the bare exchange, and
// the exchange with the rest of the work the program must do (its log, the
// host lookup, the datagram sockets). Prints the medians and hands them,
// with the ratios, to bench/results.py.
//
//   bench-driver [--runs=N] [--setting=NAME] [--qemu-arm-root=DIR]
//                RECEIVER PATHRELAY BARE_FLOOR FULL_FLOOR
//
// With --qemu-arm-root the three programs run under qemu-arm with DIR as
// their library root. Needs the fixed ports 7010 and 7022 to itself: run it
// in a private network namespace.
#include "figures/figure_file.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A program of the comparison, with what it is called in the figures.
struct Contender {
    const char* label;
    const char* figure;
    std::vector<const char*> argv;
    std::vector<double> times_ms;
};

// Starts `argv` with its standard output on `output`, and its standard
// error too when `errors` is set.
pid_t start(const std::vector<const char*>& argv, int output, bool errors = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output, 1);
        if (errors) dup2(output, 2);
        std::vector<const char*> terminated = argv;
        terminated.push_back(nullptr);
        execvp(terminated[0], const_cast<char* const*>(terminated.data()));
        _exit(127);
    }
    return pid;
}

// Runs `argv` to its end with its output discarded: the wall time in
// milliseconds, or a negative number when it failed.
double timed_run(const std::vector<const char*>& argv, int discard) {
    const auto begin = Clock::now();
    const pid_t pid = start(argv, discard);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: bench-driver [--runs=N] [--setting=NAME] [--qemu-arm-root=DIR]\n"
                 "                    RECEIVER PATHRELAY BARE_FLOOR FULL_FLOOR\n"
                 "  --runs=N           interleaved rounds, the medians are reported (default 60)\n"
                 "  --setting=NAME     the figures' middle name, driver/NAME/... (default native)\n"
                 "  --qemu-arm-root=DIR  run the programs under qemu-arm -L DIR\n");
}

// Starts the receiver and returns once it listens; its report and its
// error lines (a connection still open when it is stopped) are drained and
// dropped from then on, so that it never blocks.
bool start_receiver(const char* program, pid_t& receiver, pid_t& drain) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    receiver = start({program}, ready[1], true);
    close(ready[1]);
    std::string announced;
    char chunk[256];
    while (announced.find("listening") == std::string::npos) {
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0) return false;
        announced.append(chunk, static_cast<size_t>(got));
    }
    drain = fork();
    if (drain == 0) {
        while (read(ready[0], chunk, sizeof chunk) > 0) {
        }
        _exit(0);
    }
    close(ready[0]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 60;
    std::string setting = "native";
    const char* qemu_root = nullptr;
    const option options[] = {{"runs", required_argument, nullptr, 'r'},
                              {"setting", required_argument, nullptr, 's'},
                              {"qemu-arm-root", required_argument, nullptr, 'q'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
            case 'r':
                runs = std::atoi(optarg);
                break;
            case 's':
                setting = optarg;
                break;
            case 'q':
                qemu_root = optarg;
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    if (argc - optind != 4 || runs < 1) {
        usage(stderr);
        return 2;
    }
    const char* const receiver_program = argv[optind];
    std::array<Contender, 3> contenders{{
        {"pathrelay", "pathrelay_ms", {}, {}},
        {"bare floor", "bare_floor_ms", {}, {}},
        {"full floor", "full_floor_ms", {}, {}},
    }};
    for (size_t i = 0; i < contenders.size(); ++i) {
        if (qemu_root != nullptr) contenders[i].argv = {"qemu-arm", "-L", qemu_root};
        contenders[i].argv.push_back(argv[optind + 1 + static_cast<int>(i)]);
    }

    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t receiver = -1, drain = -1;
    if (discard < 0 || !start_receiver(receiver_program, receiver, drain)) {
        std::fprintf(stderr, "bench-driver: the receiver did not start\n");
        return 1;
    }
    // Interleaved, each round in another order, so that drift in the
    // machine's load and the order itself touch all three alike.
    bool failed = false;
    for (int round = 0; round < runs && !failed; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            Contender& contender = contenders[(k + static_cast<size_t>(round)) % contenders.size()];
            const double took = timed_run(contender.argv, discard);
            if (took < 0) {
                std::fprintf(stderr, "bench-driver: a run of the %s failed\n", contender.label);
                failed = true;
                break;
            }
            contender.times_ms.push_back(took);
        }
    }
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
    waitpid(drain, nullptr, 0);
    if (failed) return 1;

    bench_figures::FigureFile figures;
    const std::string prefix = "driver/" + setting + "/";
    std::printf("complete run, %s, median of %d, whole process:\n", setting.c_str(), runs);
    for (Contender& contender : contenders) {
        const double ms = median(contender.times_ms);
        std::printf("  %-22s %8.3f ms\n", contender.label, ms);
        figures.add(prefix + contender.figure, ms, "ms", runs);
    }
    const double program = median(contenders[0].times_ms);
    const double bare = median(contenders[1].times_ms);
    const double full = median(contenders[2].times_ms);
    std::printf("  pathrelay / bare floor %8.3f\n", program / bare);
    std::printf("  pathrelay / full floor %8.3f\n", program / full);
    figures.add(prefix + "pathrelay_over_bare_floor", program / bare, "ratio", runs);
    figures.add(prefix + "pathrelay_over_full_floor", program / full, "ratio", runs);
    return 0;
}
