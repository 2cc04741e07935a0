// Where the receiver's lines go: report lines to standard output (or the
// --output file), error lines and notes about the receiver itself to
// standard error, each through the writer of its file (writer.h), so that
// no output ever blocks the serving. When both are the same file (after
// `>log 2>&1`), both go through one writer, in the order they were made,
// and no line splits another.
//
// A failed write is said once on standard error; the receiver then stops
// and exits 1.
#pragma once

#include "receiver/options.h"
#include "receiver/writer.h"
#include "sysio/error.h"
#include "sysio/stop_signal.h"

#include <atomic>
#include <memory>
#include <string>

namespace relay {

class Report {
public:
    // A failure requests `stop`; with --output, each of `hangups` opens the
    // file again (the one the name then leads to, after a rotation).
    Report(const Options& options, sysio::Stop& stop, const sysio::SignalCounter& hangups);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    sysio::Error start();

    // A report line, without its newline.
    void line(std::string text);
    // An error line or a note about the receiver, without its newline.
    void error(std::string text);

    // Whether the queue is under its bound; while not, the event loops
    // stop reading from clients. Lines are queued whatever it says: a
    // connection's first and last ones, and the one a read may lead to.
    bool has_room() const;
    // Whether a new connection may be taken: its first line, error line and
    // summary have room past the bound, in the reserve. While the output
    // stalls, connections are still taken, and their idle limits fire,
    // until the lines of those ended fill it.
    bool has_reserve() const;
    // For a thread that may block: until there is room or a stop.
    void wait_for_room();

    // Writes what is queued, waiting at most `limit_ms`; true when all was.
    bool finish(int limit_ms);
    // A write failed.
    bool failed() const { return failed_.load(); }

private:
    static void on_failure(void* context, const sysio::Error& error);
    // The time in front of a text line, or as a JSON object's first member.
    void stamp(std::string& text, bool json) const;

    const Options& options_;
    sysio::Stop& stop_;
    const sysio::SignalCounter& hangups_;
    std::unique_ptr<Writer> out_;
    std::unique_ptr<Writer> err_;  // none when standard error is the report's file
    std::atomic<bool> failed_{false};
};

}  // namespace relay
