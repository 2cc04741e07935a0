/*
 * Tasks of a call are handed out by index from one shared atomic counter. A call that gets busy_
 * publishes itself under lock_ and wakes the kept threads; one that does not starts helpers of its
 * own and joins them. Either way the caller takes tasks too. The Call lives on the caller's stack,
 * so run returns or throws only after every thread that joined has let go of it.
 */
#include "symdeps/parallel.h"

#include <atomic>
#include <exception>
#include <system_error>

namespace symdeps {

struct TaskThreads::Call {
    Call(std::size_t count, Task task, const void* context)
        : count(count), task(task), context(context) {}
    const std::size_t count;
    const Task task;
    const void* const context;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex failure_lock;
    std::exception_ptr failure;
};

void TaskThreads::take_tasks(Call& call) {
    try {
        // Each index goes to one thread. The counter runs past the end: with 3 tasks and two
        // threads it ends at 5, as each draws one index too many before leaving.
        for (std::size_t i;
             !call.stopped.load(std::memory_order_relaxed) && (i = call.next++) < call.count;)
            call.task(call.context, i);
    } catch (...) {
        const std::lock_guard<std::mutex> hold(call.failure_lock);
        if (!call.failure) call.failure = std::current_exception();
        call.stopped = true;
    }
}

TaskThreads& TaskThreads::shared() {
    static TaskThreads threads;
    return threads;
}

TaskThreads::~TaskThreads() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void TaskThreads::serve(std::size_t number) {
    std::size_t seen = 0;
    for (;;) {
        Call* call;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // seen keeps a thread from joining one call twice, and number < wanted_ leaves surplus
            // threads asleep when a call asks for fewer.
            wake_.wait(hold, [&] { return ending_ || (generation_ != seen && number < wanted_); });
            if (ending_) return;
            seen = generation_;
            // Woken after the caller took the last task: nothing to join.
            if (!call_) continue;
            call = call_;
            // Counted under the same lock that call_ was read under, so the caller either sees
            // this thread in joined_ or has already cleared call_.
            ++joined_;
        }
        take_tasks(*call);
        bool last;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            last = --joined_ == 0;
        }
        if (last) done_.notify_one();
    }
}

void TaskThreads::run(std::size_t threads, std::size_t count, Task task, const void* context) {
    Call call(count, task, context);
    std::unique_lock<std::mutex> own(busy_, std::try_to_lock);
    if (!own) {
        // Busy: threads of this call's own, as many as can be started.
        std::vector<std::thread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([&call] { take_tasks(call); });
            } catch (const std::system_error&) {
                break;
            }
        }
        take_tasks(call);
        for (std::thread& helper : helpers) helper.join();
    } else {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            for (std::size_t number = threads_.size(); number + 1 < threads; ++number) {
                try {
                    threads_.emplace_back([this, number] { serve(number); });
                } catch (const std::system_error&) {
                    break;  // the threads there are take the tasks
                }
            }
            // The caller is one of the threads: for 4, kept threads 0 to 2 are wanted, or fewer if
            // not all could be started.
            wanted_ = std::min(threads - 1, threads_.size());
            call_ = &call;
            ++generation_;
        }
        wake_.notify_all();
        take_tasks(call);
        // Every task is taken: a thread that wakes only now has none to
        // run, and is not waited for. Those that joined finish theirs.
        std::unique_lock<std::mutex> hold(lock_);
        // Cleared before the wait, which releases lock_: a late thread then finds null instead of
        // a Call about to go.
        call_ = nullptr;
        done_.wait(hold, [&] { return joined_ == 0; });
    }
    if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace symdeps
