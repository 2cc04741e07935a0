// One event loop of the receiver: an epoll set, the connections it serves
// as state on the exchange engine, and the buffers they share. Each loop
// runs on a thread of its own and takes connections off the one listening
// socket as the others do; a connection stays on the loop that took it.
#pragma once

#include "receiver/connection.h"
#include "receiver/options.h"
#include "receiver/path_pool.h"
#include "receiver/report.h"
#include "receiver/timeline.h"
#include "sysio/error.h"
#include "sysio/event_poll.h"
#include "sysio/stop_signal.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace relay {

// What the loops of one receiver share.
struct SharedState {
    SharedState(int listener, const Options& options, Report& report, sysio::Stop& stop,
                int most_connections)
        : listener(listener),
          options(options),
          report(report),
          stop(stop),
          most_connections(most_connections) {}

    const int listener;
    const Options& options;
    Report& report;
    sysio::Stop& stop;
    const int most_connections;
    std::atomic<int> numbers{0};  // the last connection number given
    std::atomic<int> open{0};
    std::atomic<bool> all_clean{true};
    // Connections closed at once over the limit and not yet said, and when
    // that was last said: one line a second at most, whatever the flood.
    std::atomic<long> refused_unsaid{0};
    std::atomic<Millis> refusals_said_at{-1000000};
    std::atomic<bool> short_of_resources{false};
    // The first failure of a loop's own wait, which stops the receiver.
    std::mutex failure_lock;
    sysio::Error failure;
};

class EventLoop {
public:
    explicit EventLoop(SharedState& shared) : shared_(shared) {}
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    sysio::Error open();
    // Serves until the receiver stops (or, with --once, until the first
    // connection has been served to its end).
    void run();

private:
    void take_connections(Millis now);
    // False when no connection was waiting (or none could be taken).
    bool accept_one(Millis now);
    void serve(Connection& connection, Millis now);
    bool watch(Connection& connection, unsigned events);
    void keep_time(Connection& connection);
    void keep_idle_time(Connection& connection);
    void close(Connection& connection);
    void expire(Millis now);
    void say_refusals(Millis now);
    int wait_ms(Millis now) const;
    void stop_listening();
    void listen_again();
    // Serves the connections paused for room in the report, while there is.
    void resume_paused(Millis now);
    void fail(const sysio::Error& error);

    SharedState& shared_;
    sysio::EventPoll poll_;
    // Tags of the descriptors that are not connections.
    char listener_tag_ = 0;
    char stop_tag_ = 0;
    bool listening_ = false;
    // Connections that stopped reading for room in the report, in the
    // order they stopped.
    Timeline<Connection> paused_;
    Millis resting_until_ = -1;  // out of descriptors: accept rests until then
    bool served_once_ = false;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    Timeline<Connection> idle_;
    Timeline<Connection> transfers_;
    PathPool paths_;
    // Every read and reversed send of the loop passes through here.
    std::array<unsigned char, 64 * 1024> scratch_;
};

}  // namespace relay
