#include "receiver/report.h"

#include "receiver/text.h"
#include "sysio/file.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace relay {
namespace {

// What may wait for a stalled file before the loops stop reading: some
// thousands of lines, whatever the file. As much again is the reserve for
// the lines connections must write (writer.h).
constexpr std::size_t queue_bound = 4 * 1024 * 1024;

// "2027-01-04T08:15:31.123Z"
std::string utc_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    (void)gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace

Report::Report(const Options& options, sysio::Stop& stop, const sysio::SignalCounter& hangups)
    : options_(options), stop_(stop), hangups_(hangups) {}

sysio::Error Report::start() {
    sysio::Fd file;
    if (!options_.output.empty()) {
        sysio::ErrorOr<sysio::Fd> opened = sysio::open_for_append(options_.output.c_str());
        if (!opened.ok()) return opened.error;
        file = std::move(opened.value);
    }
    const int out_fd = file ? file.get() : STDOUT_FILENO;
    const sysio::ErrorOr<bool> same = sysio::same_file(out_fd, STDERR_FILENO);
    if (!same.ok()) return same.error;
    out_ = std::make_unique<Writer>(out_fd, queue_bound, on_failure, this);
    if (file) out_->reopen_on(std::move(file), options_.output, hangups_);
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
    report.stop_.request();
}

void Report::stamp(std::string& text, bool json) const {
    if (!options_.timestamps) return;
    if (json && !text.empty() && text.front() == '{') {
        text.insert(1, "\"time\":\"" + utc_now() + "\",");
    } else {
        text.insert(0, utc_now() + ' ');
    }
}

void Report::line(std::string text) {
    stamp(text, options_.json);
    text += '\n';
    out_->put(std::move(text));
}

void Report::error(std::string text) {
    stamp(text, false);
    text += '\n';
    (err_ ? err_ : out_)->put(std::move(text));
}

bool Report::has_room() const { return out_->has_room() && (!err_ || err_->has_room()); }

bool Report::has_reserve() const { return out_->has_reserve() && (!err_ || err_->has_reserve()); }

void Report::wait_for_room() {
    const sysio::Stop& stop = stop_;
    out_->wait_for_room(stop);
    if (err_) err_->wait_for_room(stop);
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
