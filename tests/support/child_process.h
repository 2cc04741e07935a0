// A program run by a test, with its standard output and error read through
// pipes and every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// How a ChildProcess is started.
struct ChildOptions {
    // Soft and hard stack limit of the child, in bytes.
    std::optional<std::size_t> stack_limit;
    // Standard error goes to the same pipe as standard output, so the order
    // of the two is kept.
    bool merge_error_into_output = false;
    // Descriptors the child starts with closed (of 0, 1 and 2), as after
    // `program <&- >&- 2>&-`; its output on a closed one is never seen.
    std::vector<int> closed_descriptors;
};

class ChildProcess {
public:
    // How the child ended.
    struct Ending {
        int exit_code = -1;  // -1 unless it exited
        int signal = 0;      // the signal that ended it, or 0
        bool timed_out = false;
        std::chrono::milliseconds elapsed{0};
    };

    // Starts argv[0] (looked up on PATH) with the rest as arguments.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until it holds `text` `times` times, or `limit` passes.
    bool wait_for_output(const std::string& text, int times = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Reads both outputs to their end and waits for the child, killing it
    // when `limit` passes first.
    Ending wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

    void signal(int number);
    pid_t pid() const { return pid_; }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what is available on both pipes, waiting at most `wait`.
    void pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::chrono::steady_clock::time_point started_;
};

// What a program run to its end printed, and how it ended.
struct ToolRun {
    int status = -1;  // the exit status, or -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) to its end, killing it after `limit`.
ToolRun run_to_end(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::minutes(5));

// Splits a command held in one string at blanks: "qemu-arm -L /x prog".
std::vector<std::string> split_command(const std::string& command);

}  // namespace test_support
