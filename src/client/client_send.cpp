// Acknowledged sends and the acknowledgement primitives.
//
// A send puts only the elements' bytes on the stream, logs them, then runs
// the sender's side of the acknowledgement exchange: it waits for one byte
// from the server and answers with 0x2A. Nothing follows the payload until
// the server's byte has come.
#include <pathrelay/client.h>

#include "client/element_format.h"
#include "client/failure.h"
#include "client/log_line.h"
#include "sysio/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using client_detail::ElementFormat;
using client_detail::Failure;

constexpr char acknowledgement_byte = 0x2A;

constexpr ElementFormat int_format{4, true, "send ints", "Server: sending %d ints - ",
                                   &client_detail::int_text};
constexpr ElementFormat float_format{4, true, "send floats", "Server: sending %d floats - ",
                                     &client_detail::float_three_decimals};
constexpr ElementFormat double_format{8, true, "send doubles", "Server: sending %d doubles - ",
                                      &client_detail::double_three_decimals};
constexpr ElementFormat byte_format{1, false, "send bytes", "Server: sending %d bytes - ",
                                    &client_detail::byte_text};

}  // namespace

void Client::send_elements(const void* values, int count, const ElementFormat& format) {
    if (!stream_usable()) return;
    if (count < 0) return refuse(format.failure_label, "negative count %d, nothing sent", count);

    const auto* bytes = static_cast<const unsigned char*>(values);
    const size_t size = static_cast<size_t>(count) * format.size;
    const auto sent = swap_bytes != 0 && format.reversible ? send_reversed(bytes, count, format)
                                                           : stream_send(bytes, size);
    if (const Failure failed = Failure::of(sent, format.failure_label, size)) report_send(failed);

    // A failed send is logged like a successful one and still closed by the
    // exchange: the log shows what was asked, the error line what went wrong.
    // The values as the caller holds them, never the reversed copy, whose
    // area now makes the line.
    client_detail::write_transfer_line(log_file, transfer_buffer, format.header, count, values,
                                       count, *format.text);

    wait_for_ack();
    answer_ack();
}

// Builds the reversed copy in transfer_buffer, one buffer-full at a time, so a
// transfer larger than the buffer goes out as the same bytes in the same order.
// Stops at the first failure; the result counts the bytes of every piece.
sysio::Transfer Client::send_reversed(const unsigned char* values, int count,
                                      const ElementFormat& format) {
    const int size = format.size;
    const int per_piece = buffer_size / size;
    sysio::Transfer sent;
    for (int first = 0; first < count; first += per_piece) {
        const int in_piece = std::min(per_piece, count - first);
        const unsigned char* source = values + static_cast<long>(first) * size;
        for (int i = 0; i < in_piece; ++i) {
            for (int k = 0; k < size; ++k) {
                transfer_buffer[i * size + k] = static_cast<char>(source[i * size + size - 1 - k]);
            }
        }
        const auto piece = stream_send(transfer_buffer, static_cast<size_t>(in_piece) * size);
        sent.moved += piece.moved;
        sent.outcome = piece.outcome;
        sent.error = piece.error;
        if (piece.failed()) break;
    }
    return sent;
}

void Client::send_ints(const int* values, int count) { send_elements(values, count, int_format); }

void Client::send_floats(const float* values, int count) {
    send_elements(values, count, float_format);
}

void Client::send_doubles(const double* values, int count) {
    send_elements(values, count, double_format);
}

void Client::send_bytes(const char* values, int count) {
    send_elements(values, count, byte_format);
}

void Client::send_string(const char* text) {
    if (!stream_usable()) return;
    const size_t length = std::strlen(text);
    const auto sent = stream_send(text, length);
    if (const Failure failed = Failure::of(sent, "send", length)) report_send(failed);
    client_detail::write_log(log_file, "Server: sending string '%s' , strlen=%d\n", text,
                             static_cast<int>(length));
    wait_for_ack();
    answer_ack();
}

void Client::recv_ack() {
    if (stream_usable()) wait_for_ack();
}

void Client::send_ack() {
    if (stream_usable()) answer_ack();
}

void Client::wait_for_ack() {
    if (stream_is_lost) return;
    client_detail::write_log(log_file, "Waiting for ack...\n");
    char byte;
    for (;;) {
        const auto received = stream_receive(&byte, 1);
        if (received.complete()) break;
        // An interrupted read counts for nothing; an ended or broken stream
        // will never deliver the byte, so the wait ends there.
        if (received.error.number == EINTR) continue;
        return lose_stream(Failure::of(received, "recv ack", 1));
    }
    client_detail::write_log(log_file, "Ack recieved.\n");
}

void Client::answer_ack() {
    if (stream_is_lost) return;
    client_detail::write_log(log_file, "Sending ack...\n");
    // No error line: a stream that broke here shows at the next wait, as it
    // always has. The caller can still read the failure in last_error().
    const Failure failed = Failure::of(stream_send(&acknowledgement_byte, 1), "send ack", 1);
    if (client_detail::timed_out(failed)) {
        lose_stream(failed);
    } else if (failed) {
        report(failed, nullptr, Shown::error_only);
    }
}
