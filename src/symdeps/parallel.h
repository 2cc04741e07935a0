// Work spread over the run's threads: each of `count` tasks, by index, on
// up to `jobs` threads, the caller's among them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace symdeps {

// Runs task(i) for every i in [0, count), each once, in no fixed order and
// on as many threads as there are tasks, at most `jobs`; returns once all
// are done. The first exception a task throws stops the handing out of
// tasks and is thrown here once every thread has stopped. Where no thread
// can be started, the threads there are take all the tasks.
template <typename Task>
void parallel_for(unsigned jobs, std::size_t count, const Task& task) {
    const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t i; !stopped.load(std::memory_order_relaxed) && (i = next++) < count;)
                task(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            stopped = true;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// The pieces [begin, end) that `count` items are cut into for `jobs`
// threads: a few per thread, so that an uneven piece leaves no thread
// waiting long, and none below `least` items, whose work would cost less
// than handing it out.
struct Pieces {
    std::size_t count, size;
    std::size_t number() const { return size == 0 ? 0 : (count + size - 1) / size; }
    std::size_t begin(std::size_t piece) const { return piece * size; }
    std::size_t end(std::size_t piece) const { return std::min(count, (piece + 1) * size); }
};

inline Pieces pieces_for(std::size_t count, unsigned jobs, std::size_t least) {
    const std::size_t per_thread = 4;
    std::size_t size = count / (std::max(jobs, 1u) * per_thread);
    size = std::max(size, least);
    return {count, count == 0 ? 0 : std::max<std::size_t>(size, 1)};
}

}  // namespace symdeps
