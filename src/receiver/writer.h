// One file's writer: a thread of its own that writes the lines queued for
// it, so that a file, pipe or terminal that stalls or fails never blocks
// the event loops.
//
// The queue is bounded in bytes: has_room() says whether a line beyond
// those a caller must write (a connection's error line and summary) may be
// queued, and the event loops stop reading from clients while it says no.
// Lines queued are written whole, in order, many at a time.
#pragma once

#include "sysio/error.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace relay {

class Writer {
public:
    // Told once, from the writer's thread, when a write failed: no line is
    // written after it.
    using FailureHandler = void (*)(void* context, const sysio::Error& error);

    Writer(int fd, std::size_t bound, FailureHandler on_failure, void* context);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Lets the thread go on its own: finish() first for the lines to be
    // written.
    ~Writer();

    sysio::Error start();
    // Queues a whole line, newline included; after a failure it is dropped.
    void put(std::string line);
    bool has_room() const;
    // Blocks until there is room, the writer failed, or `give_up()` says so
    // (asked every 100 ms).
    void wait_for_room(bool (*give_up)());
    // Waits until every line queued is written, or `limit_ms` passes; true
    // when they were.
    bool finish(int limit_ms);
    bool failed() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    // Shared with the thread, which may outlive the Writer when its file
    // stalls for good.
    std::shared_ptr<State> state_;
};

}  // namespace relay
