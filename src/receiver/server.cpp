// Why threads: Peer's operations block, and a blocking connection on a
// thread of its own can never delay another; the set is bounded by
// --max-connections, and an idle or slow client costs one sleeping thread
// and its fixed state, nothing in proportion to what it sends. A poll loop
// would need every step of the exchange turned into resumable state.
#include "receiver/server.h"

#include "receiver/connection.h"
#include "receiver/text.h"
#include "sysio/doorbell.h"
#include "sysio/sockets.h"
#include "sysio/stop_signal.h"
#include "sysio/wait.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace relay {
namespace {

// How long accept rests when the process or system is out of descriptors
// or memory, before it tries again.
constexpr int resource_pause_ms = 100;

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// One connection being served.
struct Worker {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

class Server {
public:
    Server(int listener, const Options& options) : listener_(listener), options_(options) {}

    bool run(bool& all_clean, sysio::Error& error) {
        error = sysio::set_nonblocking(listener_);
        if (!error) error = ended_.open();
        if (error) return false;
        bool served_once = false;
        while (!sysio::stop_requested() && !(options_.once && served_once && workers_.empty())) {
            const bool room = static_cast<int>(workers_.size()) < options_.max_connections &&
                              !(options_.once && served_once);
            pollfd watched[3] = {{sysio::stop_fd(), POLLIN, 0},
                                 {ended_.read_fd(), POLLIN, 0},
                                 {room && !resting_ ? listener_ : -1, POLLIN, 0}};
            const auto waited = sysio::poll_descriptors(
                watched, sysio::Deadline::after(resting_ ? resource_pause_ms : sysio::no_limit));
            if (!waited.ok()) {
                error = waited.error;
                break;
            }
            resting_ = false;
            if (watched[1].revents & POLLIN) reap();
            if (watched[2].revents & POLLIN) served_once = accept_one() || served_once;
        }
        stop_all();
        all_clean = all_clean_.load();
        return !error;
    }

private:
    // True when a connection was taken.
    bool accept_one() {
        sysio::ErrorOr<sysio::Accepted> accepted = sysio::accept_stream(listener_);
        if (!accepted.ok()) {
            const sysio::Error& error = accepted.error;
            if (error.number == EAGAIN || error.number == EWOULDBLOCK) return false;
            if (out_of_resources(error.number)) {
                // Said once per episode; the pending connection waits in the
                // queue while accept rests.
                if (!short_of_resources_) {
                    std::fprintf(stderr,
                                 "relay-receiver: error: %s; pausing new connections until "
                                 "there is room\n",
                                 error_text(error).c_str());
                }
                short_of_resources_ = true;
                resting_ = true;
                return false;
            }
            std::fprintf(stderr, "relay-receiver: error: %s\n", error_text(error).c_str());
            return false;
        }
        if (short_of_resources_) {
            std::fprintf(stderr, "relay-receiver: accepting connections again\n");
            short_of_resources_ = false;
        }
        const int number = ++connections_;
        Worker& worker = workers_.emplace_back();
        worker.fd = accepted.value.connection.release();
        const Endpoint peer = Endpoint::from_sockaddr(accepted.value.peer);
        sysio::SignalsBlocked blocked;  // the signals are for the main thread
        try {
            worker.thread = std::thread([this, &worker, number, peer] {
                const bool clean = serve_connection(worker.fd, number, peer, options_);
                if (!clean) all_clean_.store(false);
                {
                    // Closed under the lock: stop_all must never shut down a
                    // number that another socket may have taken since.
                    std::lock_guard lock(fds_);
                    sysio::close_descriptor(worker.fd);
                    worker.fd = -1;
                }
                worker.done.store(true);
                ended_.ring();
            });
        } catch (const std::system_error& failure) {
            // No thread to be had: the connection is dropped, and accept
            // rests as when descriptors run out.
            std::fprintf(stderr, "relay-receiver: error: cannot start a thread: %s\n",
                         failure.what());
            sysio::close_descriptor(worker.fd);
            workers_.pop_back();
            resting_ = true;
            return false;
        }
        return true;
    }

    // Joins the threads of connections that have ended.
    void reap() {
        ended_.drain();
        for (auto at = workers_.begin(); at != workers_.end();) {
            if (!at->done.load()) {
                ++at;
                continue;
            }
            at->thread.join();
            at = workers_.erase(at);
        }
    }

    // Shuts every open connection down, so that blocked reads return, and
    // waits for them all. With --once the one connection is left to end.
    void stop_all() {
        if (sysio::stop_requested()) {
            std::lock_guard lock(fds_);
            for (Worker& worker : workers_) {
                if (worker.fd >= 0) sysio::shut_down(worker.fd);
            }
        }
        for (Worker& worker : workers_) worker.thread.join();
        workers_.clear();
    }

    int listener_;
    const Options& options_;
    sysio::Doorbell ended_;  // rung by each connection's thread as it ends
    // A list: a Worker stays where it is while its thread runs.
    std::list<Worker> workers_;
    std::mutex fds_;
    std::atomic<bool> all_clean_{true};
    int connections_ = 0;
    bool short_of_resources_ = false;
    bool resting_ = false;
};

}  // namespace

bool serve_connections(int listener, const Options& options, bool& all_clean, sysio::Error& error) {
    return Server(listener, options).run(all_clean, error);
}

}  // namespace relay
