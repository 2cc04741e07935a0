/*
 * Serves one client connection without waiting on it: serve() moves bytes between the socket and
 * the exchange until the client or the report holds it up, then returns which. Whenever the
 * exchange has finished a request, advance() uses stage_ to act on the result and start the next
 * one. The stages run from the opening byte through the configured sends into rounds of a code and
 * two paths, each path preceded by its length. A round borrows an area from the pool for its
 * paths. fail() and end() both lead to finish(), which returns a borrowed area and writes the
 * summary.
 */
#include "receiver/connection.h"

#include "receiver/text.h"
#include "sysio/stream.h"
#include "sysio/wait.h"
#include "toolbox/json.h"
#include "toolbox/printable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace relay {
namespace {

// Paths are file names; a length beyond this is a broken or hostile client.
constexpr std::int32_t max_path_length = 1 << 20;
// A text report line shows this much of a path; the rest is counted.
constexpr std::size_t shown_path_bytes = 96;

std::string plural(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string hex_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool would_block(const sysio::Error& error) {
    return error.number == EAGAIN || error.number == EWOULDBLOCK;
}

}  // namespace

Connection::Connection(sysio::Fd socket, int number, const Endpoint& from, const Options& options,
                       Report& report)
    : socket_(std::move(socket)), number_(number), from_(from), options_(options), report_(report) {
    exchange_.set_swap(options.swap);
}

// Must run before serve(), which would take an exchange with no request in hand for a finished
// stage and call advance().
void Connection::start(Millis now) {
    last_moved_at_ = now;
    text_line("connection from " + from_.text());
    stage_ = Stage::opening;
    exchange_.take_opening_byte();
}

Connection::Served Connection::serve(std::span<unsigned char> scratch, PathPool& paths,
                                     Millis now) {
    // One socket read at most per call, so a client that sends without pause cannot keep serve()
    // from returning.
    bool read_done = false;
    while (!ended_) {
        switch (exchange_.need()) {
            case peer::Need::nothing:
                advance(paths);
                break;
            case peer::Need::input: {
                // Back-pressure: nothing is taken, from the socket or from
                // what was read ahead, while the lines cannot be queued.
                // What was taken goes to its end first (at most one line),
                // so a paused connection always waits for the client, never
                // the client for it.
                if (!report_.has_room()) return Served::paused;
                // Bytes read ahead came before what the socket still holds, so they are used up
                // first; a new read is made only when none are left.
                if (ahead_at_ < ahead_end_) {
                    std::size_t taken = 0;
                    (void)exchange_.feed({ahead_.data() + ahead_at_, ahead_end_ - ahead_at_},
                                         taken);
                    ahead_at_ += taken;
                    moved(now);
                    break;
                }
                if (read_done) return Served::reading;
                read_done = true;
                // A client sends its next transfer right after the byte that
                // acknowledges the last one: both come in one read.
                const std::size_t piece =
                    std::min(exchange_.wanted() + ahead_.size(), scratch.size());
                const sysio::Transfer read = sysio::read_once(fd(), scratch.data(), piece);
                if (read.failed()) {
                    if (would_block(read.error)) return Served::reading;
                    // read_done is already set, so the read is not repeated in this call: the loop
                    // comes round and returns, and the next call tries again.
                    if (read.error.number == EINTR) break;
                    fail_exchange(read.error, paths);
                    break;
                }
                moved(now);
                if (read.ended()) {
                    (void)exchange_.end_of_stream();
                    fail_exchange({}, paths);
                    break;
                }
                std::size_t taken = 0;
                (void)exchange_.feed(scratch.first(read.moved), taken);
                // The engine takes what its request wanted: the rest fits.
                ahead_at_ = 0;
                // ahead_ was used up before the read was made, so this overwrites nothing unread.
                // If the request wanted 1 byte and 5 came, 1 is taken and 4 are kept for the next
                // request.
                ahead_end_ = read.moved - taken;
                std::memcpy(ahead_.data(), scratch.data() + taken, ahead_end_);
                break;
            }
            case peer::Need::output: {
                const std::span<const unsigned char> bytes = exchange_.output(scratch);
                if (bytes.empty()) {
                    (void)exchange_.wrote(0);
                    break;
                }
                const sysio::Transfer sent = sysio::send_all(fd(), bytes.data(), bytes.size());
                if (sent.moved > 0) moved(now);
                (void)exchange_.wrote(sent.moved);
                // The part that went out was recorded before the error is looked at, so after a
                // full socket buffer the next call goes on from the first unsent byte.
                if (sent.failed()) {
                    if (would_block(sent.error)) return Served::writing;
                    fail_exchange(sent.error, paths);
                }
                break;
            }
        }
    }
    return Served::ended;
}

// True when the client is the one holding things up. Bytes read ahead, or a socket with something
// to read, mean that only the pause keeps them from being taken.
bool Connection::idle_while_paused() const {
    if (ahead_at_ < ahead_end_) return false;
    // A look that fails says nothing of the client: the limit holds.
    const sysio::ErrorOr<sysio::Wait> looked =
        sysio::wait_readable(fd(), sysio::Deadline::after(0));
    return !looked.ok() || looked.value == sysio::Wait::timed_out;
}

// Both clocks start again, so the pause is not counted against the client. A transfer under way
// also gets back the time it had used before the pause.
void Connection::resume(Millis now) {
    paused = false;
    last_moved_at_ = now;
    if (in_transfer_) transfer_started_at_ = now;
}

void Connection::moved(Millis now) {
    // A transfer's clock runs from its first byte; the opening byte is no
    // transfer.
    if (!in_transfer_ && stage_ != Stage::opening) {
        in_transfer_ = true;
        transfer_started_at_ = now;
    }
    last_moved_at_ = now;
}

void Connection::transfer_done() { in_transfer_ = false; }

// Runs when the exchange needs nothing. Each case has to start a request or end the connection,
// since serve() would otherwise call it again without end.
void Connection::advance(PathPool& paths) {
    switch (stage_) {
        case Stage::opening: {
            const int byte = exchange_.opening_byte();
            // Kept before the check so that the summary shows a refused value too.
            opening_byte_ = byte;
            if (byte > 1) return fail(std::to_string(byte) + " is neither 0 nor 1", paths);
            text_line("opening byte: " + std::to_string(byte));
            return next_send_or_rounds();
        }
        case Stage::sending:
            // Comes before the counting below, because it numbers this transfer as transfers() +
            // 1.
            note_client_ack();
            transfer_done();
            ++transfers_sent_;
            text_line("sent " + options_.sends[next_send_].description);
            ++next_send_;
            return next_send_or_rounds();
        case Stage::code:
            // int_bytes_ is used again for the lengths, so the code is copied out now;
            // report_round() needs it at the end of the round.
            std::memcpy(&code_, int_bytes_.data(), sizeof code_);
            stage_ = Stage::code_ack;
            exchange_.finish_receive();
            return;
        case Stage::length:
            return take_length(paths);
        case Stage::code_ack:
        case Stage::length_ack:
        case Stage::path:
            take_round_or_path(paths);
            return;
    }
}

void Connection::next_send_or_rounds() {
    if (next_send_ == options_.sends.size()) {
        start_round();
        return;
    }
    const SendStep& step = options_.sends[next_send_];
    // The payloads are already in the configured byte order.
    stage_ = Stage::sending;
    // An element size of 1 keeps the exchange from reversing these bytes even with swap set.
    exchange_.send(step.payload, 1);
}

// The whole of int_bytes_ is one element, so with swap set it is reversed as one number. The
// receive is left open, and the code case of advance() closes it with finish_receive().
void Connection::start_round() {
    stage_ = Stage::code;
    exchange_.receive(int_bytes_, int_bytes_.size(), int_bytes_.size(), false);
}

void Connection::start_length() {
    stage_ = Stage::length;
    exchange_.receive(int_bytes_, int_bytes_.size(), int_bytes_.size(), false);
}

// A length refused is not acknowledged: the client must not go on.
void Connection::take_length(PathPool& paths) {
    std::int32_t length = 0;
    std::memcpy(&length, int_bytes_.data(), sizeof length);
    // A negative length has to stop here: the cast to std::size_t below would make it a huge
    // count.
    if (length < 0) return fail(std::to_string(length) + " is negative", paths);
    if (length > max_path_length) {
        return fail(std::to_string(length) + " is over the limit of " +
                        std::to_string(max_path_length) + " bytes",
                    paths);
    }
    path_lengths_[path_index_] = static_cast<std::size_t>(length);
    stage_ = Stage::length_ack;
    exchange_.finish_receive();
}

// What follows a transfer the client sent: the code's, a length's or a
// path's exchange is complete.
void Connection::take_round_or_path(PathPool& paths) {
    // A full round passes here five times: for the code, and for a length and a path twice. Each
    // counts as a transfer, an empty path too.
    note_client_ack();
    transfer_done();
    ++transfers_received_;
    switch (stage_) {
        case Stage::code_ack:
            // Taken only once the code's exchange is complete, so a connection waiting between
            // rounds holds no area.
            area_ = paths.take();
            path_index_ = 0;
            start_length();
            return;
        case Stage::length_ack: {
            stage_ = Stage::path;
            // The same limits as in report_round(), which reads up to this many bytes of each
            // path; a smaller room here would have it print bytes this path did not fill.
            const std::size_t room = options_.json ? kept_path_bytes : shown_path_bytes;
            exchange_.receive({area_->paths[path_index_].data(), room}, path_lengths_[path_index_],
                              1, true);
            return;
        }
        default:
            break;
    }
    // Only a finished path comes this far. After the first, the second length follows; after the
    // second, the round is complete.
    if (path_index_ == 0) {
        path_index_ = 1;
        start_length();
        return;
    }
    ++rounds_;
    report_round();
    // Comes after report_round(), which reads the area. Clearing area_ keeps finish() from giving
    // it back a second time.
    paths.give_back(std::exchange(area_, nullptr));
    start_round();
}

// Names the place for the error line. With 2 rounds complete, a failure in the second path reads
// "round 3, second path".
std::string Connection::where() const {
    const char* which = path_index_ == 0 ? "first" : "second";
    switch (stage_) {
        case Stage::opening:
            return "opening byte";
        case Stage::sending:
            return "sent transfer " + std::to_string(transfers() + 1);
        case Stage::code:
        case Stage::code_ack:
            return "round " + std::to_string(rounds_ + 1) + ", code";
        case Stage::length:
        case Stage::length_ack:
            return "round " + std::to_string(rounds_ + 1) + ", " + which + " path length";
        case Stage::path:
            return "round " + std::to_string(rounds_ + 1) + ", " + which + " path";
    }
    return {};
}

// A call that holds an error is reported as a failure, even between rounds; an empty one means
// that the stream ended. That is a clean ending only before the first byte of a code: once part of
// it has come, the connection fails.
void Connection::fail_exchange(const sysio::Error& call, PathPool& paths) {
    const peer::Progress progress = exchange_.progress();
    if (call) return fail(error_text(call), paths);
    // A client ends the connection by closing where a round would start.
    if (stage_ == Stage::code && progress.moved == 0) return finish(true, paths);
    if (progress.step == PeerError::Step::client_ack) {
        return fail("stream ended before the client's acknowledgement", paths);
    }
    return fail("stream ended after " + std::to_string(progress.moved) + " of " +
                    std::to_string(progress.expected) + " bytes",
                paths);
}

void Connection::end(Ending why, PathPool& paths) {
    switch (why) {
        case Ending::idle:
            fail("nothing moved for " + plural(options_.idle_timeout_seconds, "second") +
                     " (--idle-timeout)",
                 paths);
            return;
        case Ending::transfer:
            fail("transfer not complete within " +
                     plural(options_.transfer_timeout_seconds, "second") + " (--transfer-timeout)",
                 paths);
            return;
        case Ending::stopped:
            // A stop is no failure of the client's: no error line, and the
            // summary says how it ended.
            stopped_ = true;
            finish(false, paths);
            return;
    }
}

// Writes the error line; the connection then ends as failed.
void Connection::fail(const std::string& what, PathPool& paths) {
    // where() describes the current stage, and the result is kept in error_ because finish() puts
    // it in the JSON summary.
    error_ = where() + ": " + what;
    report_.error("relay-receiver: error: [" + std::to_string(number_) + "] " + error_);
    return finish(false, paths);
}

void Connection::text_line(const std::string& text) {
    if (options_.json) return;
    report_.line("[" + std::to_string(number_) + "] " + text);
}

void Connection::note_client_ack() {
    const unsigned char byte = exchange_.client_ack();
    // odd_acks_ goes up only for a byte other than 0x2A, and the test sees its old value, so the
    // first such byte is the one kept. After 0x2A, 0x00 and 0x01 the count is 2 and the first is
    // 0x00, at transfer 2.
    if (byte != Peer::acknowledgement_byte && odd_acks_++ == 0) {
        first_odd_ack_ = byte;
        first_odd_transfer_ = transfers() + 1;
    }
}

void Connection::report_round() {
    const auto& kept = area_->paths;
    if (!options_.json) {
        std::string line = "round " + std::to_string(rounds_) + ": code " + std::to_string(code_);
        for (int i = 0; i < 2; ++i) {
            // A path of 200 bytes is reported with its full length, its first 96 bytes and "...".
            const std::size_t shown = std::min(path_lengths_[i], shown_path_bytes);
            line += ", " + std::to_string(path_lengths_[i]) + " bytes ";
            toolbox::append_quoted(line, as_text(kept[i].data(), shown));
            if (shown < path_lengths_[i]) line += "...";
        }
        return text_line(line);
    }
    std::string line = "{\"event\":\"round\",\"connection\":" + std::to_string(number_) +
                       ",\"round\":" + std::to_string(rounds_) +
                       ",\"code\":" + std::to_string(code_) + ",\"paths\":[";
    for (int i = 0; i < 2; ++i) {
        const std::size_t shown = std::min(path_lengths_[i], kept_path_bytes);
        if (i > 0) line += ',';
        line += "{\"length\":" + std::to_string(path_lengths_[i]) + ',';
        toolbox::append_json_member(line, "bytes", as_text(kept[i].data(), shown));
        line += std::string(",\"cut\":") + (shown < path_lengths_[i] ? "true" : "false") + '}';
    }
    line += "]}";
    report_.line(std::move(line));
}

void Connection::finish(bool clean, PathPool& paths) {
    ended_ = true;
    clean_ = clean;
    if (area_ != nullptr) paths.give_back(std::exchange(area_, nullptr));
    if (options_.json) {
        std::string line = "{\"event\":\"summary\",\"connection\":" + std::to_string(number_) +
                           ",\"from\":\"" + from_.text() + "\",\"opening_byte\":" +
                           (opening_byte_ < 0 ? "null" : std::to_string(opening_byte_)) +
                           ",\"rounds\":" + std::to_string(rounds_) +
                           ",\"transfers\":" + std::to_string(transfers()) +
                           ",\"sent\":" + std::to_string(transfers_sent_) +
                           ",\"odd_client_acks\":" + std::to_string(odd_acks_) +
                           ",\"clean\":" + (clean ? "true" : "false") + ',';
        // Tested before error_, which a stop leaves empty and which would otherwise give null.
        if (stopped_) {
            line += "\"error\":\"stopped\"";
        } else if (error_.empty()) {
            line += "\"error\":null";
        } else {
            toolbox::append_json_member(line, "error", error_);
        }
        report_.line(line + '}');
        return;
    }
    std::string acks;
    // With no transfer complete odd_acks_ is 0 as well, and "all 0x2A" would claim bytes that
    // never came.
    if (transfers() == 0) {
        acks = "no client acknowledgements";
    } else if (odd_acks_ == 0) {
        acks = "client acknowledgements all 0x2A";
    } else {
        acks = "client acknowledgements: " + std::to_string(odd_acks_) + " not 0x2A (first " +
               hex_byte(static_cast<unsigned char>(first_odd_ack_)) + ", transfer " +
               std::to_string(first_odd_transfer_) + ")";
    }
    const std::string sent =
        transfers_sent_ ? " (" + std::to_string(transfers_sent_) + " sent)" : "";
    text_line("summary: " + plural(rounds_, "round") + ", " + plural(transfers(), "transfer") +
              sent + ", " + acks + ", " +
              (clean      ? "closed cleanly"
               : stopped_ ? "stopped"
                          : "connection failed"));
}

}  // namespace relay
