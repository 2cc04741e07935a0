// Times whole pathrelay runs against the reference receiver, next to the
// floor client making the same byte exchange, and prints the medians.
//
//   bench-driver PATHRELAY FLOOR RECEIVER [RUNS]
//
// Needs the fixed port 7010 to itself: run it in a private network namespace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t start(const char* program, const char* argument, int output) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output, 1);
        execl(program, program, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Runs `program` to its end with its output discarded; the wall time in
// microseconds, or -1 when it failed.
double timed_run(const char* program, int discard) {
    const auto begin = Clock::now();
    const pid_t pid = start(program, nullptr, discard);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATHRELAY FLOOR RECEIVER [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 4 ? std::atoi(argv[4]) : 30;
    const int discard = open("/dev/null", O_WRONLY);

    int ready[2];
    if (pipe(ready) != 0) return 1;
    const pid_t receiver = start(argv[3], nullptr, ready[1]);
    close(ready[1]);
    // The receiver announces itself once it listens.
    std::string announced;
    char chunk[256];
    while (announced.find("listening") == std::string::npos) {
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0) {
            std::fprintf(stderr, "bench-driver: the receiver did not start\n");
            return 1;
        }
        announced.append(chunk, static_cast<size_t>(got));
    }
    // From here on the receiver's report is drained and dropped, so it never blocks.
    const pid_t drain = fork();
    if (drain == 0) {
        while (read(ready[0], chunk, sizeof chunk) > 0) {
        }
        _exit(0);
    }

    std::vector<double> program_times;
    std::vector<double> floor_times;
    // Interleaved, so that drift in the machine's load touches both alike.
    for (int i = 0; i < runs; ++i) {
        program_times.push_back(timed_run(argv[1], discard));
        floor_times.push_back(timed_run(argv[2], discard));
    }
    kill(receiver, SIGTERM);
    waitpid(receiver, nullptr, 0);
    waitpid(drain, nullptr, 0);

    const auto failed = [](const std::vector<double>& t) {
        return std::count(t.begin(), t.end(), -1.0);
    };
    if (failed(program_times) || failed(floor_times)) {
        std::fprintf(stderr, "bench-driver: %ld pathrelay and %ld floor runs failed\n",
                     failed(program_times), failed(floor_times));
        return 1;
    }
    const double program = median(program_times);
    const double floor = median(floor_times);
    std::printf("complete run, median of %d, whole process:\n", runs);
    std::printf("  pathrelay     %8.0f us\n", program);
    std::printf("  floor client  %8.0f us\n", floor);
    std::printf("  ratio         %8.2f (goal: at most 1.30)\n", program / floor);
    return 0;
}
