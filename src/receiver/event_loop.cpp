#include "receiver/event_loop.h"

#include "receiver/text.h"
#include "sysio/sockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace relay {
namespace {

// How long accept rests when the process or system is out of descriptors
// or memory, before it tries again.
constexpr int resource_pause_ms = 100;
// Connections taken at one turn of the loop, so that a flood of them does
// not keep the loop from the ones it serves.
constexpr int accepts_per_turn = 64;
// How often a loop that stopped reading looks for room in the report again.
constexpr int room_check_ms = 20;
// The most events taken from one wait.
constexpr int events_per_wait = 256;
// What a connection's socket is watched for, level-triggered: while bytes
// wait, or room to send them, each turn of the loop serves it again.
constexpr unsigned watch_reading = EPOLLIN | EPOLLRDHUP;
constexpr unsigned watch_writing = EPOLLOUT;

Millis clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

sysio::Error EventLoop::open() {
    if (const sysio::Error error = poll_.open()) return error;
    // Level-triggered: the stop stays readable, so every loop sees it.
    if (const sysio::Error error = poll_.add(shared_.stop.fd(), EPOLLIN, &stop_tag_)) return error;
    // Each connection wakes one loop, not all of them.
    if (const sysio::Error error =
            poll_.add(shared_.listener, EPOLLIN | EPOLLEXCLUSIVE, &listener_tag_)) {
        return error;
    }
    listening_ = true;
    return {};
}

void EventLoop::fail(const sysio::Error& error) {
    {
        std::lock_guard lock(shared_.failure_lock);
        if (!shared_.failure) shared_.failure = error;
    }
    shared_.stop.request();
}

void EventLoop::run() {
    std::array<epoll_event, events_per_wait> ready;
    bool stopping = false;
    Millis now = clock_ms();
    while (!stopping && !(shared_.options.once && served_once_ && connections_.empty())) {
        const sysio::ErrorOr<int> waited = poll_.wait(ready, wait_ms(now));
        if (!waited.ok()) {
            fail(waited.error);
            break;
        }
        now = clock_ms();
        for (int i = 0; i < waited.value && !stopping; ++i) {
            void* tag = ready[static_cast<std::size_t>(i)].data.ptr;
            if (tag == &stop_tag_) {
                stopping = true;
            } else if (tag == &listener_tag_) {
                take_connections(now);
            } else {
                serve(*static_cast<Connection*>(tag), now);
            }
        }
        if (stopping) break;
        resume_paused(now);
        expire(now);
        if (resting_until_ >= 0 && now >= resting_until_) {
            resting_until_ = -1;
            listen_again();
        }
        // Taking connections waits for room in the report's reserve.
        if (!listening_ && resting_until_ < 0 && !served_once_ && shared_.report.has_reserve()) {
            listen_again();
        }
        say_refusals(now);
    }
    // A stop ends every connection still open; with --once, the one.
    while (!connections_.empty()) {
        Connection& connection = *connections_.begin()->second;
        connection.end(Ending::stopped, paths_);
        close(connection);
    }
}

// While the report has no room, connections are still taken, up to what
// its reserve holds: each one is paused at once, and its idle limit runs.
void EventLoop::take_connections(Millis now) {
    if (!shared_.report.has_reserve()) {
        stop_listening();
        return;
    }
    for (int taken = 0; taken < accepts_per_turn && listening_ && accept_one(now); ++taken) {
    }
}

void EventLoop::listen_again() {
    if (const sysio::Error error =
            poll_.add(shared_.listener, EPOLLIN | EPOLLEXCLUSIVE, &listener_tag_)) {
        fail(error);
        return;
    }
    listening_ = true;
}

// In the order they paused; one that pauses again goes to the back, and
// that only happens when the room has gone again.
void EventLoop::resume_paused(Millis now) {
    while (paused_.front() != nullptr && shared_.report.has_room()) {
        Connection& connection = *paused_.front()->owner;
        paused_.remove(connection.pause_place);
        connection.resume(now);
        serve(connection, now);
    }
}

void EventLoop::stop_listening() {
    if (!listening_) return;
    listening_ = false;
    if (const sysio::Error error = poll_.remove(shared_.listener)) fail(error);
}

bool EventLoop::accept_one(Millis now) {
    sysio::ErrorOr<sysio::Accepted> accepted = sysio::accept_stream(shared_.listener, true);
    if (!accepted.ok()) {
        const sysio::Error& error = accepted.error;
        if (error.number == EAGAIN || error.number == EWOULDBLOCK) return false;
        if (out_of_resources(error.number)) {
            // Said once per episode, by whichever loop meets it first; the
            // pending connection waits in the queue while accept rests.
            if (!shared_.short_of_resources.exchange(true)) {
                shared_.report.error("relay-receiver: error: " + error_text(error) +
                                     "; pausing new connections until there is room");
            }
            stop_listening();
            resting_until_ = now + resource_pause_ms;
            return false;
        }
        shared_.report.error("relay-receiver: error: " + error_text(error));
        return false;
    }
    if (shared_.short_of_resources.exchange(false)) {
        shared_.report.error("relay-receiver: accepting connections again");
    }
    // Over the limit: closed at once, so that the client sees the end of the
    // stream rather than waiting in the queue, and counted.
    if (shared_.open.fetch_add(1) >= shared_.most_connections) {
        shared_.open.fetch_sub(1);
        accepted.value.connection.reset();
        shared_.refused_unsaid.fetch_add(1);
        say_refusals(now);
        return true;
    }
    const int fd = accepted.value.connection.get();
    auto connection = std::make_unique<Connection>(
        std::move(accepted.value.connection), shared_.numbers.fetch_add(1) + 1,
        Endpoint::from_sockaddr(accepted.value.peer), shared_.options, shared_.report);
    if (const sysio::Error error = poll_.add(fd, watch_reading, connection.get())) {
        shared_.open.fetch_sub(1);
        shared_.report.error("relay-receiver: error: " + error_text(error));
        return true;
    }
    connection->watched = watch_reading;
    Connection& taken = *connection;
    connections_.emplace(fd, std::move(connection));
    taken.start(now);
    if (shared_.options.once) {
        served_once_ = true;
        stop_listening();
    }
    serve(taken, now);
    return true;
}

void EventLoop::serve(Connection& connection, Millis now) {
    // A paused connection waits for room, whatever its socket says.
    if (connection.paused) return;
    switch (connection.serve(scratch_, paths_, now)) {
        case Connection::Served::reading:
            if (!watch(connection, watch_reading)) return;
            keep_time(connection);
            return;
        case Connection::Served::writing:
            if (!watch(connection, watch_writing)) return;
            keep_time(connection);
            return;
        case Connection::Served::paused:
            // Out of the epoll set, whose level-triggered events would
            // otherwise come at every turn for the bytes it does not read.
            if (!watch(connection, 0)) return;
            // Not late while it waits for the report: its transfer's time
            // starts again when it goes on. Its idle limit still runs, for
            // expire() to judge by what waits in its socket.
            connection.paused = true;
            keep_idle_time(connection);
            transfers_.remove(connection.transfer_place);
            paused_.push_back(connection.pause_place, now);
            return;
        case Connection::Served::ended:
            close(connection);
            return;
    }
}

// False when the epoll set could not be changed: the connection is then
// ended, as failed by that call.
bool EventLoop::watch(Connection& connection, unsigned events) {
    if (connection.watched == events) return true;
    const int fd = connection.fd();
    const sysio::Error error = events == 0               ? poll_.remove(fd)
                               : connection.watched == 0 ? poll_.add(fd, events, &connection)
                                                         : poll_.change(fd, events, &connection);
    if (error) {
        connection.fail_call(error, paths_);
        close(connection);
        return false;
    }
    connection.watched = events;
    return true;
}

// Puts the connection where its last byte and its transfer's first byte
// place it; both only ever move to the back, since `now` only grows.
void EventLoop::keep_time(Connection& connection) {
    keep_idle_time(connection);
    auto& transfer = connection.transfer_place;
    if (!connection.in_transfer()) {
        transfers_.remove(transfer);
    } else if (!transfer.linked || transfer.at != connection.transfer_started_at()) {
        transfers_.push_back(transfer, connection.transfer_started_at());
    }
}

void EventLoop::keep_idle_time(Connection& connection) {
    auto& idle = connection.idle_place;
    if (!idle.linked || idle.at != connection.last_moved_at()) {
        idle_.push_back(idle, connection.last_moved_at());
    }
}

void EventLoop::close(Connection& connection) {
    if (!connection.clean()) shared_.all_clean.store(false);
    idle_.remove(connection.idle_place);
    transfers_.remove(connection.transfer_place);
    paused_.remove(connection.pause_place);
    shared_.open.fetch_sub(1);
    // Closing the socket takes it out of the epoll set.
    connections_.erase(connection.fd());
}

void EventLoop::expire(Millis now) {
    const Options& options = shared_.options;
    const Millis idle_limit = Millis{options.idle_timeout_seconds} * 1000;
    const Millis transfer_limit = Millis{options.transfer_timeout_seconds} * 1000;
    auto end_expired = [&](Timeline<Connection>& timeline, Millis limit, Ending why) {
        if (limit <= 0) return;
        while (timeline.front() != nullptr && timeline.front()->at + limit <= now) {
            Connection& connection = *timeline.front()->owner;
            // Paused with the client's bytes waiting: not idle, and its
            // idle time starts again.
            if (why == Ending::idle && connection.paused && !connection.idle_while_paused()) {
                connection.count_as_moving(now);
                idle_.push_back(connection.idle_place, now);
                continue;
            }
            connection.end(why, paths_);
            close(connection);
        }
    };
    end_expired(idle_, idle_limit, Ending::idle);
    end_expired(transfers_, transfer_limit, Ending::transfer);
}

void EventLoop::say_refusals(Millis now) {
    if (shared_.refused_unsaid.load() == 0) return;
    Millis said = shared_.refusals_said_at.load();
    if (now - said < 1000 || !shared_.refusals_said_at.compare_exchange_strong(said, now)) return;
    const long count = shared_.refused_unsaid.exchange(0);
    if (count == 0) return;
    shared_.report.error("relay-receiver: closed " + std::to_string(count) + " connection" +
                         (count == 1 ? "" : "s") + " at once: --max-connections " +
                         std::to_string(shared_.most_connections) + " reached");
}

int EventLoop::wait_ms(Millis now) const {
    Millis next = -1;
    auto sooner = [&](Millis at) { next = next < 0 ? at : std::min(next, at); };
    const Options& options = shared_.options;
    if (options.idle_timeout_seconds > 0 && idle_.front() != nullptr) {
        sooner(idle_.front()->at + Millis{options.idle_timeout_seconds} * 1000);
    }
    if (options.transfer_timeout_seconds > 0 && transfers_.front() != nullptr) {
        sooner(transfers_.front()->at + Millis{options.transfer_timeout_seconds} * 1000);
    }
    if (resting_until_ >= 0) sooner(resting_until_);
    // Waiting for room in the report: it looks again soon.
    if (paused_.front() != nullptr || (!listening_ && !served_once_)) sooner(now + room_check_ms);
    if (shared_.refused_unsaid.load() > 0) sooner(shared_.refusals_said_at.load() + 1000);
    if (next < 0) return -1;
    return static_cast<int>(std::clamp<Millis>(next - now, 0, 60 * 60 * 1000));
}

}  // namespace relay
