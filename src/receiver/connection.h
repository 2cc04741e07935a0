// One client connection as state on the exchange engine: the opening byte,
// the configured sends, then report rounds until the client closes the
// stream. Its event loop calls serve() whenever the socket may have moved;
// the connection moves every byte it can without waiting and keeps its
// place in the protocol between calls.
#pragma once

#include "peer/exchange.h"
#include "receiver/endpoint.h"
#include "receiver/options.h"
#include "receiver/path_pool.h"
#include "receiver/report.h"
#include "receiver/timeline.h"
#include "sysio/error.h"
#include "sysio/fd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace relay {

// Why a connection is ended from outside.
enum class Ending {
    idle,      // nothing moved for --idle-timeout
    transfer,  // a transfer was not complete within --transfer-timeout
    stopped,   // the receiver stops
};

class Connection {
public:
    Connection(sysio::Fd socket, int number, const Endpoint& from, const Options& options,
               Report& report);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return socket_.get(); }
    // Says where the connection comes from and asks for the opening byte.
    void start(Millis now);
    enum class Served {
        reading,  // waits for the client's bytes
        writing,  // waits for room in the socket to send the rest
        paused,   // before a read, for room in the report's queue: it reads
                  // nothing meanwhile
        ended,    // its summary is written
    };
    // Moves what it can, with one read at most: its loop watches the socket
    // level-triggered and calls again while bytes wait there. A read takes
    // what the request in hand wants and a little more, which the next
    // requests take: in the lock-step exchange that empties the socket, so
    // the read that would only prove it is saved. Bytes pass through the
    // loop's `scratch`, paths are kept in one of `paths`' areas while a
    // round is under way.
    Served serve(std::span<unsigned char> scratch, PathPool& paths, Millis now);
    // Goes on after a pause: the idle time and the transfer's time start
    // again from `now`.
    void resume(Millis now);
    // Set by its loop while it is paused.
    bool paused = false;
    // What its loop's epoll set watches its socket for; 0 while out of it.
    unsigned watched = 0;
    // While paused, whether its idle limit may end it: it waits for the
    // client's bytes (as every paused connection does) and none has come:
    // nothing waits in its socket to be read, no end of stream either.
    // With bytes it has not read, it is not idle.
    bool idle_while_paused() const;
    // A paused connection found not idle: its idle time starts again.
    void count_as_moving(Millis now) { last_moved_at_ = now; }
    // Ends it as failed, for `why`, with its error line and summary.
    void end(Ending why, PathPool& paths);
    // Ends it as failed by a call its loop made for it.
    void fail_call(const sysio::Error& call, PathPool& paths) { fail_exchange(call, paths); }
    bool clean() const { return clean_; }

    // When a byte last moved, and whether a transfer is under way and since
    // when: what its loop's timelines are kept by.
    Millis last_moved_at() const { return last_moved_at_; }
    bool in_transfer() const { return in_transfer_; }
    Millis transfer_started_at() const { return transfer_started_at_; }

    // Its places in those timelines, which the loop keeps.
    Timeline<Connection>::Place idle_place{this};
    Timeline<Connection>::Place transfer_place{this};
    // And its place among the paused ones, while it is paused.
    Timeline<Connection>::Place pause_place{this};

private:
    enum class Stage { opening, sending, code, code_ack, length, length_ack, path };

    void moved(Millis now);
    void transfer_done();
    // The next request, once the one in hand is done, or the failure that
    // ends the connection.
    void advance(PathPool& paths);
    void next_send_or_rounds();
    void start_round();
    void start_length();
    void take_length(PathPool& paths);
    void take_round_or_path(PathPool& paths);

    // The engine's failure (the stream ended), or a failed call.
    void fail_exchange(const sysio::Error& call, PathPool& paths);
    void fail(const std::string& what, PathPool& paths);
    std::string where() const;

    void text_line(const std::string& text);
    void note_client_ack();
    void report_round();
    void finish(bool clean, PathPool& paths);
    int transfers() const { return transfers_sent_ + transfers_received_; }

    sysio::Fd socket_;
    int number_;
    Endpoint from_;
    const Options& options_;
    Report& report_;
    peer::Exchange exchange_;
    Stage stage_ = Stage::opening;
    std::size_t next_send_ = 0;
    int path_index_ = 0;
    bool in_transfer_ = false;
    Millis last_moved_at_ = 0;
    Millis transfer_started_at_ = 0;
    bool ended_ = false;
    bool clean_ = false;
    bool stopped_ = false;  // ended by the receiver's stop
    std::array<unsigned char, 4> int_bytes_{};
    std::int32_t code_ = 0;
    std::size_t path_lengths_[2] = {0, 0};
    PathPool::Area* area_ = nullptr;  // while a round is under way
    int opening_byte_ = -1;
    int rounds_ = 0;
    int transfers_sent_ = 0;
    int transfers_received_ = 0;
    int odd_acks_ = 0;
    int first_odd_ack_ = 0;
    int first_odd_transfer_ = 0;
    std::string error_;
    // Bytes read past the request in hand, for the requests after it.
    std::array<unsigned char, 256> ahead_{};
    std::size_t ahead_at_ = 0;
    std::size_t ahead_end_ = 0;
};

}  // namespace relay
