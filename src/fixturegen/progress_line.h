// What a long run says on standard error: while it works, when standard
// error is a terminal, a line that counts the modules written, redrawn in
// place; at the end, one line that sums the run up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace fixturegen {

class ProgressLine {
public:
    // Counts `done` of `total` modules; nothing at all when standard error
    // is no terminal.
    ProgressLine(std::uint64_t total, const std::atomic<std::uint64_t>& done);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    // Stops and erases the line.
    ~ProgressLine();

    // Stops and erases the line, for what the run says next.
    void finish();

private:
    void draw() const;

    std::uint64_t total_;
    const std::atomic<std::uint64_t>& done_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::jthread ticker_;
};

// "wrote 100000 objects for 1 target in 4.7 s".
std::string summary(std::uint64_t objects, std::size_t targets,
                    std::chrono::steady_clock::duration took);

}  // namespace fixturegen
