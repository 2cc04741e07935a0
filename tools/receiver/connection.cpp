/*
 * Serves one connected client: checks an opening byte, sends the configured payloads, then takes
 * rounds of a code and two length-prefixed paths until the client closes. Nothing but position
 * marks what a byte means, so reads and writes must keep their exact order. After each transfer
 * the side that received the data acknowledges with one byte and the other side answers with one.
 * A step that fails prints its own error and returns false, which skips the later steps but not
 * the closing summary.
 */
#include "connection.h"

#include "stop_signal.h"
#include "stream.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace relay {
namespace {

// The value we send. A client's byte that differs is counted and reported, not refused. The
// summary text in finish() spells this value out, so the two must change together.
constexpr unsigned char ack_byte = 0x2A;
// Paths are file names; a length beyond this is a broken or hostile client.
constexpr std::int32_t max_path_length = 1 << 20;
// A report line shows this much of a path; the rest is counted, not kept.
constexpr std::size_t shown_path_bytes = 96;

// A count of 0 takes the plural too, as in "0 rounds".
std::string plural(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string hex_byte(unsigned char byte) {
    // The text is four characters and a terminator, so it fits with room to spare.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Holds the state of one connection and is meant for one serve() call, since the counters are not
// reset. The descriptor is not closed here.
class Connection {
public:
    Connection(int fd, const Options& options) : fd_(fd), options_(options) {}

    // The first step to return false stops the chain, but finish() runs either way and passes the
    // result on.
    bool serve() { return finish(take_opening_byte() && send_all() && take_rounds()); }

private:
    // Prints the error line; the caller then gives up on the connection.
    bool fail(const std::string& where, const std::string& what) {
        std::fprintf(stderr, "relay-receiver: error: %s: %s\n", where.c_str(), what.c_str());
        return false;
    }

    // Explains an incomplete transfer. A system error comes first, then our own stop, and what
    // remains is the peer closing early, for example "stream ended after 2 of 4 bytes".
    bool fail(const std::string& where, const sysio::Transfer& transfer, std::size_t size) {
        if (transfer.failed()) {
            return fail(where, error_text(transfer.error));
        }
        // A stop signal shuts the connection down, which reads as its end.
        if (sysio::stop_requested())
            return fail(where, "connection shut down to stop the receiver");
        return fail(where, "stream ended after " + std::to_string(transfer.moved) + " of " +
                               std::to_string(size) + " bytes");
    }

    // This byte has no acknowledgement and is not counted as a transfer.
    bool take_opening_byte() {
        unsigned char byte = 0;
        sysio::Transfer transfer = sysio::read_exact(fd_, &byte, 1);
        if (!transfer.complete()) {
            return fail("opening byte", transfer, 1);
        }
        if (byte > 1) return fail("opening byte", std::to_string(byte) + " is neither 0 nor 1");
        std::printf("opening byte: %u\n", byte);
        return true;
    }

    // The sending side of the exchange: payload, the client's byte, ours.
    bool send_all() {
        for (const SendStep& step : options_.sends) {
            // The transfer in progress is not counted yet, hence the 1 added.
            std::string where = "sent transfer " + std::to_string(transfers() + 1);
            sysio::Transfer transfer =
                sysio::send_all(fd_, step.payload.data(), step.payload.size());
            if (!transfer.complete()) {
                return fail(where, transfer, step.payload.size());
            }
            // Here the client is the receiver, so its byte is awaited before ours goes out, the
            // reverse of close_received().
            if (!take_client_ack(where) || !send_ack(where)) return false;
            ++transfers_sent_;
            std::printf("sent %s\n", step.description.c_str());
        }
        return true;
    }

    // Runs until a read fails or the client closes between rounds. A full round is five transfers:
    // the code, then a length and a path, twice.
    bool take_rounds() {
        for (;;) {
            std::string round = "round " + std::to_string(rounds_ + 1);
            std::string line = round + ": code ";
            std::int32_t code = 0;
            // A client ends the connection by closing where a round would start.
            bool closed = false;
            // On failure closed is still false, so this one return gives true for a clean end and
            // false for an error already reported.
            if (!read_int(round + ", code", code, &closed)) return closed;
            if (!close_received(round + ", code")) return false;
            line += std::to_string(code);

            for (const char* which : {"first", "second"}) {
                std::string path = round + ", " + which + " path";
                std::int32_t length = 0;
                if (!take_length(path + " length", length) || !take_path(path, length, line)) {
                    return false;
                }
            }
            ++rounds_;
            // Printed when the round is complete; one that breaks off leaves an error line
            // instead.
            std::printf("%s\n", line.c_str());
        }
    }

    // Reads one int, leaving its transfer open. With `clean_close` given, a
    // stream that ends before the int's first byte is the client ending the
    // connection: *clean_close is set and nothing is reported.
    bool read_int(const std::string& where, std::int32_t& value, bool* clean_close = nullptr) {
        std::array<unsigned char, 4> bytes;
        sysio::Transfer transfer = sysio::read_exact(fd_, bytes.data(), bytes.size());
        // An end after 1 to 3 bytes is a torn int and falls through to the error below. So does an
        // end caused by our own stop, which must not pass for the client's choice.
        if (clean_close && transfer.ended() && transfer.moved == 0 && !sysio::stop_requested()) {
            *clean_close = true;
            return false;
        }
        if (!transfer.complete()) {
            return fail(where, transfer, bytes.size());
        }
        // bit_cast reads the bytes in host order. With swap on a little-endian host, 00 00 00 05
        // is turned into 05 00 00 00 and read as 5.
        if (options_.swap) std::reverse(bytes.begin(), bytes.end());
        value = std::bit_cast<std::int32_t>(bytes);
        return true;
    }

    bool take_length(const std::string& where, std::int32_t& length) {
        // A length refused is not acknowledged: the client must not go on.
        if (!read_int(where, length)) return false;
        // Must come before take_path(), where a negative length cast to size_t would become
        // enormous.
        if (length < 0) return fail(where, std::to_string(length) + " is negative");
        // The limit itself, 1048576, is accepted.
        if (length > max_path_length) {
            return fail(where, std::to_string(length) + " is over the limit of " +
                                   std::to_string(max_path_length) + " bytes");
        }
        return close_received(where);
    }

    // Streams the path through a fixed buffer, keeping only what is shown,
    // and appends it to the round's line.
    bool take_path(const std::string& where, std::int32_t length, std::string& line) {
        std::array<unsigned char, 4096> chunk;
        std::array<unsigned char, shown_path_bytes> shown;
        std::size_t size = static_cast<std::size_t>(length);
        std::size_t kept = 0;
        // A length of 0 skips the loop, but the empty path is still acknowledged and reported. For
        // 5000 bytes the reads are 4096 and 904, and the first of them already fills the 96 shown.
        for (std::size_t done = 0; done < size;) {
            // Capped at what is left of the path, so the read cannot swallow the client's
            // acknowledgement behind it.
            std::size_t want = std::min(chunk.size(), size - done);
            sysio::Transfer transfer = sysio::read_exact(fd_, chunk.data(), want);
            if (!transfer.complete()) {
                // The error should count from the start of the path: a stream that ends 100 bytes
                // into the second chunk of 5000 is reported as 4196 of 5000.
                sysio::Transfer whole = transfer;
                whole.moved += done;
                return fail(where, whole, size);
            }
            // kept cannot exceed 96, so the subtraction does not wrap; once it is full, nothing
            // more is copied.
            std::size_t keep = std::min(shown.size() - kept, want);
            std::copy_n(chunk.begin(), keep, shown.begin() + kept);
            kept += keep;
            done += want;
        }
        if (!close_received(where)) return false;
        line += ", " + std::to_string(size) + " bytes ";
        append_quoted(line, shown.data(), kept);
        if (kept < size) line += "...";
        return true;
    }

    // The receiving side of the exchange: our byte first, then the client's.
    bool close_received(const std::string& where) {
        // A client that waits for our byte before sending its own would hang if we read first.
        if (!send_ack(where) || !take_client_ack(where)) return false;
        ++transfers_received_;
        return true;
    }

    bool send_ack(const std::string& where) {
        sysio::Transfer transfer = sysio::send_all(fd_, &ack_byte, 1);
        if (!transfer.complete()) {
            return fail(where, error_text(transfer.error));
        }
        return true;
    }

    bool take_client_ack(const std::string& where) {
        unsigned char byte = 0;
        sysio::Transfer transfer = sysio::read_exact(fd_, &byte, 1);
        if (transfer.ended()) {
            return fail(where, "stream ended before the client's acknowledgement");
        }
        if (transfer.failed()) {
            return fail(where, error_text(transfer.error));
        }
        // The post-increment counts each odd byte, while the comparison with 0 lets just the first
        // one be recorded.
        if (byte != ack_byte && odd_acks_++ == 0) {
            first_odd_ack_ = byte;
            first_odd_transfer_ = transfers() + 1;
        }
        return true;
    }

    // Prints the summary for good and bad endings alike. Two payloads and one round give "1 round,
    // 7 transfers (2 sent)"; the part in brackets is dropped when nothing was sent.
    bool finish(bool clean) {
        std::string acks;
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
        std::printf("summary: %s, %s%s, %s, %s\n", plural(rounds_, "round").c_str(),
                    plural(transfers(), "transfer").c_str(), sent.c_str(), acks.c_str(),
                    clean ? "closed cleanly" : "connection failed");
        return clean;
    }

    int transfers() const { return transfers_sent_ + transfers_received_; }

    int fd_;
    // A reference, so the caller's options must outlive this object.
    const Options& options_;
    int rounds_ = 0;
    int transfers_sent_ = 0;
    int transfers_received_ = 0;
    int odd_acks_ = 0;
    // This and the transfer number mean something once odd_acks_ is above 0. Transfers are
    // numbered from 1 across both directions.
    int first_odd_ack_ = 0;
    int first_odd_transfer_ = 0;
};

}  // namespace

bool serve_connection(int fd, const Endpoint& peer, const Options& options) {
    std::printf("connection from %s\n", peer.text().c_str());
    // A fresh object for each call, so no counts carry over from one client to the next.
    return Connection(fd, options).serve();
}

}  // namespace relay
