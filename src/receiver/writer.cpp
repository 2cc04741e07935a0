#include "receiver/writer.h"

#include "sysio/file.h"
#include "sysio/stop_signal.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace relay {

struct Writer::State {
    int fd;
    sysio::Fd file;  // fd, when the writer owns it
    std::string path;
    const sysio::SignalCounter* hangups = nullptr;
    unsigned long hangups_seen = 0;
    std::size_t bound;
    FailureHandler on_failure;
    void* context;
    std::mutex lock;
    std::condition_variable work;     // lines queued, or the end asked for
    std::condition_variable written;  // a batch went out, or the writer failed
    std::deque<std::string> queue;
    // Bytes queued and not yet written, those being written included.
    std::atomic<std::size_t> unwritten{0};
    std::atomic<bool> failed{false};
};

namespace {

// Lines are gathered into writes of about this size.
constexpr std::size_t batch_bytes = 64 * 1024;
// How long a writer woken by a line waits for more before it writes: under
// load a line would otherwise cost a wake of this thread and a write of its
// own (a tenth of the runs 16 busy clients make), and a reader a wake per
// line; a line is late by at most this much.
constexpr auto gathering = std::chrono::milliseconds(2);
// How often an idle writer looks whether its file is to be opened again.
constexpr auto hangup_check = std::chrono::milliseconds(200);

}  // namespace

Writer::Writer(int fd, std::size_t bound, FailureHandler on_failure, void* context)
    : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->bound = bound;
    state_->on_failure = on_failure;
    state_->context = context;
}

Writer::~Writer() = default;

bool Writer::reopen_if_asked(State& state) {
    if (state.hangups == nullptr) return true;
    const unsigned long count = state.hangups->count();
    if (count == state.hangups_seen) return true;
    state.hangups_seen = count;
    sysio::ErrorOr<sysio::Fd> opened = sysio::open_for_append(state.path.c_str());
    if (!opened.ok()) {
        state.failed.store(true);
        state.on_failure(state.context, opened.error);
        return false;
    }
    state.file = std::move(opened.value);
    state.fd = state.file.get();
    return true;
}

void Writer::reopen_on(sysio::Fd file, std::string path, const sysio::SignalCounter& hangups) {
    state_->file = std::move(file);
    state_->path = std::move(path);
    state_->hangups = &hangups;
    state_->hangups_seen = hangups.count();
}

sysio::Error Writer::start() {
    // The signals are for the main thread.
    sysio::SignalsBlocked blocked;
    try {
        std::thread(&Writer::run, state_).detach();
    } catch (const std::system_error& failure) {
        return sysio::Error{"pthread_create", failure.code().value()};
    }
    return {};
}

void Writer::put(std::string line) {
    State& state = *state_;
    if (state.failed.load()) return;
    {
        std::lock_guard guard(state.lock);
        state.unwritten.fetch_add(line.size());
        state.queue.push_back(std::move(line));
    }
    state.work.notify_one();
}

bool Writer::has_room() const {
    const State& state = *state_;
    return state.unwritten.load() < state.bound || state.failed.load();
}

bool Writer::has_reserve() const {
    const State& state = *state_;
    return state.unwritten.load() < 2 * state.bound || state.failed.load();
}

void Writer::wait_for_room(const sysio::Stop& stop) {
    State& state = *state_;
    std::unique_lock guard(state.lock);
    while (!has_room() && !stop.requested()) {
        state.written.wait_for(guard, std::chrono::milliseconds(100));
    }
}

bool Writer::finish(int limit_ms) {
    State& state = *state_;
    std::unique_lock guard(state.lock);
    return state.written.wait_for(guard, std::chrono::milliseconds(limit_ms), [&] {
        return state.failed.load() || state.unwritten.load() == 0;
    });
}

bool Writer::failed() const { return state_->failed.load(); }

void Writer::run(std::shared_ptr<State> shared) {
    State& state = *shared;
    std::deque<std::string> lines;
    std::string batch;
    for (;;) {
        {
            std::unique_lock guard(state.lock);
            while (state.queue.empty()) {
                // Woken by lines; a hangup comes by a look now and then,
                // for a writer that has a file to open again.
                if (state.hangups == nullptr) {
                    state.work.wait(guard);
                } else if (state.work.wait_for(guard, hangup_check) == std::cv_status::timeout) {
                    guard.unlock();
                    (void)reopen_if_asked(state);
                    guard.lock();
                }
            }
            if (state.unwritten.load() < batch_bytes) {
                // The lines of the next moments go out with these.
                guard.unlock();
                std::this_thread::sleep_for(gathering);
                guard.lock();
            }
            lines.swap(state.queue);
        }
        (void)reopen_if_asked(state);
        std::size_t done = 0;
        while (!lines.empty() && !state.failed.load()) {
            batch.clear();
            while (!lines.empty() && batch.size() < batch_bytes) {
                batch += lines.front();
                lines.pop_front();
            }
            if (const sysio::Error error = sysio::write_all(state.fd, batch.data(), batch.size())) {
                state.failed.store(true);
                state.on_failure(state.context, error);
            }
            done += batch.size();
        }
        for (const std::string& dropped : lines) done += dropped.size();
        lines.clear();
        {
            std::lock_guard guard(state.lock);
            state.unwritten.fetch_sub(done);
        }
        state.written.notify_all();
    }
}

}  // namespace relay
