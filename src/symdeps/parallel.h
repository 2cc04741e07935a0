// Work spread over the run's threads: each of `count` tasks, by index, on
// up to `jobs` threads, the caller's among them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace symdeps {

// What threads write side by side (each its own run's or piece's result)
// is aligned to this many bytes, so that no two threads write one cache
// line, nor the pair of lines the processor fetches together, and take it
// from each other at every write.
inline constexpr std::size_t written_apart = 128;

// One piece's result, among those that threads write side by side.
template <typename T>
struct alignas(written_apart) Apart {
    T value;
};

// The threads that run the tasks of parallel_for: started once, when the
// first call needs them, and kept for the rest of the run, so that the many
// short steps after the reading cost no thread starts. One call at a time
// uses them; a call made while they are busy (from inside a task, or from
// another thread) starts threads of its own for its tasks, as many as asked.
class TaskThreads {
public:
    // task(context, i) for every i in [0, count), on up to `threads`
    // threads, the caller's among them, as parallel_for says.
    using Task = void (*)(const void* context, std::size_t index);
    void run(std::size_t threads, std::size_t count, Task task, const void* context);

    static TaskThreads& shared();
    ~TaskThreads();

private:
    struct Call;
    void serve(std::size_t number);
    static void take_tasks(Call& call);

    std::mutex busy_;  // held by the call that uses the kept threads
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    Call* call_ = nullptr;
    std::size_t generation_ = 0;  // one more for each call
    std::size_t wanted_ = 0;      // kept threads the call asks for
    std::size_t joined_ = 0;      // kept threads running the call's tasks
    bool ending_ = false;
};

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
    const TaskThreads::Task call = [](const void* context, std::size_t i) {
        (*static_cast<const Task*>(context))(i);
    };
    TaskThreads::shared().run(threads, count, call, &task);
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
