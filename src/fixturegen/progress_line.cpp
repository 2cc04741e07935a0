#include "fixturegen/progress_line.h"

#include <cstdio>

#include "toolbox/files.h"

namespace fixturegen {

namespace {

// Often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds redraw_interval{200};

}  // namespace

ProgressLine::ProgressLine(std::uint64_t total, const std::atomic<std::uint64_t>& done)
    : total_(total), done_(done) {
    if (!toolbox::is_terminal(2)) return;
    ticker_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock<std::mutex> hold(lock_);
        // At once, then at each interval: a run too short for a redraw shows
        // its start.
        for (;;) {
            draw();
            // Woken early by the stop alone.
            if (wake_.wait_for(hold, stop, redraw_interval,
                               [&stop] { return stop.stop_requested(); }))
                return;
        }
    });
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish() {
    if (!ticker_.joinable()) return;
    ticker_.request_stop();
    ticker_.join();
    std::fputs("\r\x1b[K", stderr);  // back to the start of the line, and clear it
}

void ProgressLine::draw() const {
    std::fprintf(stderr, "\rfixturegen: %llu of %llu modules written",
                 static_cast<unsigned long long>(done_.load()),
                 static_cast<unsigned long long>(total_));
}

std::string summary(std::uint64_t objects, std::size_t targets,
                    std::chrono::steady_clock::duration took) {
    char text[128];
    std::snprintf(text, sizeof text, "wrote %llu objects for %zu target%s in %.1f s",
                  static_cast<unsigned long long>(objects), targets, targets == 1 ? "" : "s",
                  std::chrono::duration<double>(took).count());
    return text;
}

}  // namespace fixturegen
