/*
 * Runs the server's side of the protocol on one connected socket and reports what happened.
 * Serving goes through the opening byte, the configured sends and then the rounds, and stops at
 * the first step that returns false; a summary follows in either case. The steps share one Peer,
 * whose last error is turned into report wording, and a set of counters that number the transfers
 * in error messages and in the summary. Acknowledgement bytes with an unexpected value are counted
 * and reported but don't end the connection.
 */
#include "receiver/connection.h"

#include "receiver/text.h"
#include "sysio/stop_signal.h"
#include "toolbox/json.h"
#include "toolbox/printable.h"

#include <pathrelay/peer.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace relay {
namespace {

// Paths are file names; a length beyond this is a broken or hostile client.
constexpr std::int32_t max_path_length = 1 << 20;
// A text report line shows this much of a path; the rest is counted.
constexpr std::size_t shown_path_bytes = 96;
// A JSON line carries a path up to the longest a file name can be; beyond,
// it is marked cut. Either way a connection keeps only this much.
constexpr std::size_t kept_path_bytes = 4096;

// Gives "1 round" but "0 rounds" and "2 rounds".
std::string plural(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string hex_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The kept array starts uninitialised, and take_path() fills no more than the smaller of length
// and its size. Readers must stay within that bound; length itself may be larger, since it is what
// the client announced.
struct Path {
    std::size_t length = 0;
    std::array<unsigned char, kept_path_bytes> kept;
};

// Serves a single connection once: the counters and the error text are not reset, so a second
// serve() would carry on from the first one's figures.
class Connection {
public:
    Connection(int fd, int number, const Endpoint& from, const Options& options)
        : peer_(fd), number_(number), from_(from), options_(options) {
        peer_.swap_bytes = options.swap ? 1 : 0;
        // Peer's limit is in milliseconds. The option parser caps the seconds at 86400, so the
        // product is at most 86400000 and fits an int; 0 stays 0, which Peer treats as no limit.
        peer_.set_idle_limit(options.idle_timeout_seconds * 1000);
    }

    // Needed before destruction, because Peer's destructor would otherwise close a descriptor that
    // belongs to the caller.
    void release() { peer_.release(); }

    bool serve() {
        text_line("connection from " + from_.text());
        // The && chain skips the later phases once one fails, while finish() still runs and prints
        // the summary.
        return finish(take_opening_byte() && send_all() && take_rounds());
    }

private:
    // A report line of text, with the connection's number in front. One
    // write per line keeps the lines of concurrent connections whole.
    void text_line(const std::string& text) {
        if (options_.json) return;
        std::printf("[%d] %s\n", number_, text.c_str());
    }

    // Prints the error line; the caller then gives up on the connection.
    bool fail(const std::string& where, const std::string& what) {
        // Kept as well as printed, because the JSON summary repeats it. The false result lets
        // callers write return fail(...) in one step.
        error_ = where + ": " + what;
        std::fprintf(stderr, "relay-receiver: error: [%d] %s\n", number_, error_.c_str());
        return false;
    }

    // The failure of the Peer's last operation, in the report's words.
    bool fail(const std::string& where) {
        const PeerError& failure = peer_.last_error();
        // A stop shuts the connection down, which reads as its end.
        if (sysio::stop_requested())
            return fail(where, "connection shut down to stop the receiver");
        switch (failure.cause) {
            case PeerError::Cause::system:
                return fail(where, error_text({failure.call, failure.number}));
            case PeerError::Cause::timed_out:
                return fail(where, "nothing moved for " +
                                       plural(options_.idle_timeout_seconds, "second") +
                                       " (--idle-timeout)");
            default:
                break;
        }
        // Here the byte counts would say "0 of 1", so the missing acknowledgement is named
        // instead.
        if (failure.step == PeerError::Step::client_ack) {
            return fail(where, "stream ended before the client's acknowledgement");
        }
        return fail(where, "stream ended after " + std::to_string(failure.bytes_moved) + " of " +
                               std::to_string(failure.bytes_expected) + " bytes");
    }

    bool take_opening_byte() {
        const int byte = peer_.recv_opening_byte();
        if (byte < 0) return fail("opening byte");
        // Stored before the range check, so the summary shows a rejected value too: a 7 fails the
        // connection and still appears as opening byte 7.
        opening_byte_ = byte;
        if (byte > 1) return fail("opening byte", std::to_string(byte) + " is neither 0 nor 1");
        text_line("opening byte: " + std::to_string(byte));
        return true;
    }

    // The sending side of the exchange: payload, the client's byte, ours.
    // The payloads are already in the configured byte order.
    bool send_all() {
        for (const SendStep& step : options_.sends) {
            const std::string where = "sent transfer " + std::to_string(transfers() + 1);
            const auto* payload = reinterpret_cast<const char*>(step.payload.data());
            // Every payload goes out as bytes, whatever its element type. Peer doesn't swap single
            // bytes, so the order that parse_options() gave the payload isn't reversed a second
            // time.
            if (peer_.send_bytes(payload, static_cast<int>(step.payload.size())) < 0) {
                return fail(where);
            }
            // Comes before the increment, since the note numbers the current transfer as
            // transfers() + 1.
            note_client_ack();
            ++transfers_sent_;
            text_line("sent " + step.description);
        }
        return true;
    }

    bool take_rounds() {
        for (;;) {
            const std::string round = "round " + std::to_string(rounds_ + 1);
            std::int32_t code = 0;
            // Read without the acknowledgement so that an ended stream can be placed exactly. A
            // client that vanished during the exchange would also show 0 bytes moved, and would
            // then pass for one that closed between rounds.
            if (peer_.recv_ints_open(&code, 1) < 0) {
                // A client ends the connection by closing where a round would start.
                const PeerError& failure = peer_.last_error();
                // A clean end needs all three: the client closed, no byte of the code had arrived,
                // and no stop was requested. A close after 2 of the 4 bytes is a failure.
                if (failure.cause == PeerError::Cause::closed_by_client &&
                    failure.bytes_moved == 0 && !sysio::stop_requested()) {
                    return true;
                }
                return fail(round + ", code");
            }
            if (!close_received(round + ", code")) return false;

            Path paths[2];
            const char* which[] = {"first", "second"};
            for (int i = 0; i < 2; ++i) {
                const std::string path = round + ", " + which[i] + " path";
                // The length's exchange is completed before the path is read, so the client learns
                // that its length was accepted before path data is due.
                if (!take_length(path + " length", paths[i]) || !take_path(path, paths[i])) {
                    return false;
                }
            }
            // Counted once both paths are in, so a round broken off halfway is missing from the
            // summary, though its finished transfers are included.
            ++rounds_;
            report_round(code, paths);
        }
    }

    bool take_length(const std::string& where, Path& path) {
        std::int32_t length = 0;
        // A length refused is not acknowledged: the client must not go on.
        if (peer_.recv_ints_open(&length, 1) < 0) return fail(where);
        if (length < 0) return fail(where, std::to_string(length) + " is negative");
        // The limit itself is allowed: 1048576 passes and 1048577 is refused.
        if (length > max_path_length) {
            return fail(where, std::to_string(length) + " is over the limit of " +
                                   std::to_string(max_path_length) + " bytes");
        }
        path.length = static_cast<std::size_t>(length);
        return close_received(where);
    }

    // Keeps the start of the path and passes over the rest.
    bool take_path(const std::string& where, Path& path) {
        const int length = static_cast<int>(path.length);
        // A path of length 0 still goes through the acknowledgement exchange and counts as a
        // transfer.
        if (peer_.recv_bytes_kept(reinterpret_cast<char*>(path.kept.data()),
                                  static_cast<int>(path.kept.size()), length) < 0) {
            return fail(where);
        }
        note_client_ack();
        ++transfers_received_;
        return true;
    }

    // The receiving side of the exchange: our byte first, then the client's.
    bool close_received(const std::string& where) {
        if (!peer_.finish_receive()) return fail(where);
        note_client_ack();
        ++transfers_received_;
        return true;
    }

    void note_client_ack() {
        const unsigned char byte = peer_.client_ack();
        // The && means the counter moves for odd bytes alone, and its old value is 0 just once, so
        // the details below describe the first odd byte. If it closes the fifth transfer,
        // transfers() is still 4 and 5 is recorded.
        if (byte != Peer::acknowledgement_byte && odd_acks_++ == 0) {
            first_odd_ack_ = byte;
            first_odd_transfer_ = transfers() + 1;
        }
    }

    void report_round(std::int32_t code, const Path (&paths)[2]) {
        if (!options_.json) {
            std::string line =
                "round " + std::to_string(rounds_) + ": code " + std::to_string(code);
            for (const Path& path : paths) {
                // A 200-byte path is printed as its length, its first 96 bytes in quotes and
                // "...".
                const std::size_t shown = std::min(path.length, shown_path_bytes);
                line += ", " + std::to_string(path.length) + " bytes ";
                toolbox::append_quoted(line, as_text(path.kept.data(), shown));
                if (shown < path.length) line += "...";
            }
            return text_line(line);
        }
        std::string line = "{\"event\":\"round\",\"connection\":" + std::to_string(number_) +
                           ",\"round\":" + std::to_string(rounds_) +
                           ",\"code\":" + std::to_string(code) + ",\"paths\":[";
        for (const Path& path : paths) {
            // A 5000-byte path is written with length 5000, its first 4096 bytes and cut set to
            // true.
            const std::size_t kept = std::min(path.length, path.kept.size());
            // Comparing addresses finds the first element, which takes no comma before it.
            if (&path != paths) line += ',';
            line += "{\"length\":" + std::to_string(path.length) + ',';
            toolbox::append_json_member(line, "bytes", as_text(path.kept.data(), kept));
            line += std::string(",\"cut\":") + (kept < path.length ? "true" : "false") + '}';
        }
        line += "]}";
        std::printf("%s\n", line.c_str());
    }

    // Prints the summary in the chosen form and passes `clean` through unchanged as the
    // connection's result.
    bool finish(bool clean) {
        if (options_.json) {
            std::string line = "{\"event\":\"summary\",\"connection\":" + std::to_string(number_) +
                               ",\"from\":\"" + from_.text() + "\",\"opening_byte\":" +
                               (opening_byte_ < 0 ? "null" : std::to_string(opening_byte_)) +
                               ",\"rounds\":" + std::to_string(rounds_) +
                               ",\"transfers\":" + std::to_string(transfers()) +
                               ",\"sent\":" + std::to_string(transfers_sent_) +
                               ",\"odd_client_acks\":" + std::to_string(odd_acks_) +
                               ",\"clean\":" + (clean ? "true" : "false") + ',';
            if (error_.empty()) {
                line += "\"error\":null";
            } else {
                toolbox::append_json_member(line, "error", error_);
            }
            std::printf("%s}\n", line.c_str());
            return clean;
        }
        std::string acks;
        // Tested first, because with no transfers the odd count is 0 too and the line would claim
        // that all acknowledgements were good.
        if (transfers() == 0) {
            acks = "no client acknowledgements";
        } else if (odd_acks_ == 0) {
            acks = "client acknowledgements all 0x2A";
        } else {
            acks = "client acknowledgements: " + std::to_string(odd_acks_) + " not 0x2A (first " +
                   hex_byte(static_cast<unsigned char>(first_odd_ack_)) + ", transfer " +
                   std::to_string(first_odd_transfer_) + ")";
        }
        std::string sent = transfers_sent_ ? " (" + std::to_string(transfers_sent_) + " sent)" : "";
        text_line("summary: " + plural(rounds_, "round") + ", " + plural(transfers(), "transfer") +
                  sent + ", " + acks + ", " + (clean ? "closed cleanly" : "connection failed"));
        return clean;
    }

    // Both directions share one numbering. A full round adds five: the code, then a length and a
    // path twice over.
    int transfers() const { return transfers_sent_ + transfers_received_; }

    Peer peer_;
    int number_;
    Endpoint from_;
    // A reference, so the options must outlive the connection.
    const Options& options_;
    // Stays -1 until a byte has arrived; the JSON summary shows that as null.
    int opening_byte_ = -1;
    int rounds_ = 0;
    int transfers_sent_ = 0;
    int transfers_received_ = 0;
    int odd_acks_ = 0;
    // This and the transfer number below have meaning once odd_acks_ is above 0.
    int first_odd_ack_ = 0;
    int first_odd_transfer_ = 0;
    std::string error_;
};

}  // namespace

bool serve_connection(int fd, int number, const Endpoint& peer, const Options& options) {
    Connection connection(fd, number, peer, options);
    const bool clean = connection.serve();
    // Hands the descriptor back before the Connection is destroyed, on failed connections as well
    // as clean ones.
    connection.release();
    return clean;
}

}  // namespace relay
