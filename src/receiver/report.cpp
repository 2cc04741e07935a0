#include "receiver/report.h"

#include "receiver/text.h"
#include "sysio/file.h"
#include "sysio/stop_signal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace relay {
namespace {

// What may wait for a stalled file before the loops stop reading: some
// thousands of lines, whatever the file.
constexpr std::size_t queue_bound = 4 * 1024 * 1024;

}  // namespace

Report::Report() = default;

sysio::Error Report::start() {
    const sysio::ErrorOr<bool> same = sysio::same_file(STDOUT_FILENO, STDERR_FILENO);
    if (!same.ok()) return same.error;
    out_ = std::make_unique<Writer>(STDOUT_FILENO, queue_bound, on_failure, this);
    if (const sysio::Error error = out_->start()) return error;
    if (same.value) return {};
    err_ = std::make_unique<Writer>(STDERR_FILENO, queue_bound, on_failure, this);
    return err_->start();
}

void Report::on_failure(void* context, const sysio::Error& error) {
    auto& report = *static_cast<Report*>(context);
    if (report.failed_.exchange(true)) return;
    // Said straight to standard error, once, whatever became of the queue;
    // when that is the file that failed, it fails too, and nothing more can
    // be said.
    const std::string said =
        "relay-receiver: error: cannot write the report: " + error_text(error) + "; stopping\n";
    (void)sysio::write_all(STDERR_FILENO, said.data(), said.size());
    sysio::request_stop();
}

void Report::line(std::string text) {
    text += '\n';
    out_->put(std::move(text));
}

void Report::error(std::string text) {
    text += '\n';
    (err_ ? err_ : out_)->put(std::move(text));
}

bool Report::has_room() const { return out_->has_room() && (!err_ || err_->has_room()); }

void Report::wait_for_room() {
    auto stopping = [] { return sysio::stop_requested(); };
    out_->wait_for_room(stopping);
    if (err_) err_->wait_for_room(stopping);
}

bool Report::finish(int limit_ms) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const bool out = out_->finish(limit_ms);
    if (!err_) return out;
    const auto spent = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return err_->finish(static_cast<int>(std::max<long long>(0, limit_ms - spent))) && out;
}

}  // namespace relay
