// The threads that every step after the reading shares: each task runs
// once, however the calls come (one after another on the kept threads,
// nested inside a task, from several threads at once), and a task's
// exception reaches the caller after the others have stopped.
#include "symdeps/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace symdeps {
namespace {

// How often each task ran, checked to be once.
void expect_each_once(const std::vector<std::atomic<int>>& runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(ParallelForTest, RunsEveryTaskOnceForAnyThreadsAndCount) {
    struct Case {
        unsigned jobs;
        std::size_t count;
    };
    // Fewer tasks than threads, as many, many more; one thread; none at all.
    for (const Case c : {Case{8, 3}, Case{8, 8}, Case{8, 10000}, Case{1, 100}, Case{4, 0},
                         Case{16, 1}, Case{3, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.jobs << " jobs, " << c.count << " tasks");
        std::vector<std::atomic<int>> runs(c.count);
        parallel_for(c.jobs, c.count, [&](std::size_t i) { ++runs[i]; });
        expect_each_once(runs);
    }
}

TEST(ParallelForTest, UsesUpToTheThreadsAskedFor) {
    // Each task waits until every thread asked for has one, so the call
    // ends only if that many threads run tasks side by side.
    for (const unsigned jobs : {2u, 6u}) {
        std::atomic<unsigned> arrived{0};
        std::mutex lock;
        std::set<std::thread::id> threads;
        parallel_for(jobs, jobs, [&](std::size_t) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            }
            ++arrived;
            while (arrived.load() < jobs) std::this_thread::yield();
        });
        EXPECT_EQ(threads.size(), jobs);
    }
}

TEST(ParallelForTest, CallsInsideTasksAndFromOtherThreadsEachRunTheirOwnTasks) {
    constexpr std::size_t outer = 6, inner = 500;
    std::vector<std::atomic<int>> runs(outer * inner);
    const auto nested = [&] {
        parallel_for(4, outer, [&](std::size_t o) {
            parallel_for(4, inner, [&](std::size_t i) { ++runs[o * inner + i]; });
        });
    };
    // Two callers at once: one gets the kept threads, the other its own.
    std::thread other([&] {
        std::vector<std::atomic<int>> mine(inner);
        parallel_for(5, inner, [&](std::size_t i) { ++mine[i]; });
        expect_each_once(mine);
    });
    nested();
    other.join();
    expect_each_once(runs);
}

TEST(ParallelForTest, AnExceptionReachesTheCallerAndTheThreadsServeTheNextCall) {
    std::atomic<std::size_t> ran{0};
    // The other tasks take a while, so that stopping soon after the failure
    // shows whatever the machine's load: all of them would take seconds.
    EXPECT_THROW(parallel_for(8, 100000,
                              [&](std::size_t i) {
                                  ++ran;
                                  if (i == 10) throw std::runtime_error("task 10");
                                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                              }),
                 std::runtime_error);
    // Handing out stopped soon after the failure.
    EXPECT_LT(ran.load(), 50000u);
    std::vector<std::atomic<int>> runs(1000);
    parallel_for(8, runs.size(), [&](std::size_t i) { ++runs[i]; });
    expect_each_once(runs);
}

}  // namespace
}  // namespace symdeps
