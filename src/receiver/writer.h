// One file's writer: a thread of its own that writes the lines queued for
// it, so that a file, pipe or terminal that stalls or fails never blocks
// the event loops.
//
// The queue is bounded in bytes: has_room() says whether a line beyond
// those a caller must write (a connection's first line, its error line and
// its summary) may be queued, and the event loops stop reading from clients
// while it says no. Past that bound a reserve of as many bytes again holds
// the lines connections must write: has_reserve() says whether a new
// connection may still be taken while the file stalls. Lines queued are
// written whole, in order, many at a time.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"
#include "sysio/stop_signal.h"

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

    // The writer owns `file`, its descriptor, and opens `path` again (for
    // appending) each time `hangups` counts one more: after a rotation the
    // lines go to the new file of that name. Before start().
    void reopen_on(sysio::Fd file, std::string path, const sysio::SignalCounter& hangups);
    sysio::Error start();
    // Queues a whole line, newline included; after a failure it is dropped.
    void put(std::string line);
    bool has_room() const;
    bool has_reserve() const;
    // Blocks until there is room, the writer failed, or `stop` is requested.
    void wait_for_room(const sysio::Stop& stop);
    // Waits until every line queued is written, or `limit_ms` passes; true
    // when they were.
    bool finish(int limit_ms);
    bool failed() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    // Opens the file again when a hangup came since the last look; false
    // when that failed, which is the writer's failure.
    static bool reopen_if_asked(State& state);

    // Shared with the thread, which may outlive the Writer when its file
    // stalls for good.
    std::shared_ptr<State> state_;
};

}  // namespace relay
