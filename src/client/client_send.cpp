// Acknowledged sends and the acknowledgement primitives.
//
// A send puts only the elements' bytes on the stream, logs them, then runs
// the sender's side of the acknowledgement exchange: it waits for one byte
// from the server and answers with 0x2A. Nothing follows the payload until
// the server's byte has come.
#include <pathrelay/client.h>

#include "element_format.h"
#include "log_line.h"
#include "socket_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using client_detail::ElementFormat;

constexpr char acknowledgement_byte = 0x2A;

constexpr ElementFormat int_format{4, true, "send ints", "Server: sending %d ints - ",
                                   &client_detail::int_text};
constexpr ElementFormat float_format{4, true, "send floats", "Server: sending %d floats - ",
                                     &client_detail::float_three_decimals};
constexpr ElementFormat double_format{8, true, "send doubles", "Server: sending %d doubles - ",
                                      &client_detail::double_three_decimals};
constexpr ElementFormat byte_format{1, false, "send bytes", "Server: sending %d bytes - ",
                                    &client_detail::byte_text};

bool refuse_negative_count(int count, const char* operation) {
    if (count >= 0) return false;
    std::fprintf(stderr, "%s: negative count %d, nothing sent\n", operation, count);
    return true;
}

}  // namespace

void Client::send_elements(const void* values, int count, const ElementFormat& format) {
    if (stream_is_lost || refuse_negative_count(count, format.failure_label)) return;

    const auto* bytes = static_cast<const unsigned char*>(values);
    if (swap_bytes != 0 && format.reversible) {
        send_reversed(bytes, count, format);
    } else {
        const auto outcome = stream_send(bytes, static_cast<size_t>(count) * format.size);
        if (outcome.failed()) client_io::report_failure(format.failure_label, outcome.error);
    }

    // A failed send is logged like a successful one and still closed by the
    // exchange: the log shows what was asked, the error line what went wrong.
    // The values as the caller holds them, never the reversed copy, whose
    // area now makes the line.
    client_detail::write_transfer_line(stdout, transfer_buffer, format.header, count, values, count,
                                       *format.text);

    recv_ack();
    send_ack();
}

// Builds the reversed copy in transfer_buffer, one buffer-full at a time, so a
// transfer larger than the buffer goes out as the same bytes in the same order.
void Client::send_reversed(const unsigned char* values, int count, const ElementFormat& format) {
    const int size = format.size;
    const int per_piece = buffer_size / size;
    for (int first = 0; first < count; first += per_piece) {
        const int in_piece = std::min(per_piece, count - first);
        const unsigned char* source = values + static_cast<long>(first) * size;
        for (int i = 0; i < in_piece; ++i) {
            for (int k = 0; k < size; ++k) {
                transfer_buffer[i * size + k] = static_cast<char>(source[i * size + size - 1 - k]);
            }
        }
        const auto outcome = stream_send(transfer_buffer, static_cast<size_t>(in_piece) * size);
        if (outcome.failed()) {
            client_io::report_failure(format.failure_label, outcome.error);
            return;
        }
    }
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
    if (stream_is_lost) return;
    const size_t length = std::strlen(text);
    const auto outcome = stream_send(text, length);
    if (outcome.failed()) client_io::report_failure("send", outcome.error);
    std::printf("Server: sending string '%s' , strlen=%d\n", text, static_cast<int>(length));
    recv_ack();
    send_ack();
}

void Client::recv_ack() {
    if (stream_is_lost) return;
    std::printf("Waiting for ack...\n");
    char byte;
    for (;;) {
        const auto outcome = stream_receive(&byte, 1);
        if (outcome.bytes == 1) break;
        // An interrupted read counts for nothing; an ended or broken stream
        // will never deliver the byte, so the wait ends there.
        if (outcome.error == EINTR) continue;
        mark_stream_lost("recv ack", outcome.error);
        return;
    }
    std::printf("Ack recieved.\n");
}

void Client::send_ack() {
    if (stream_is_lost) return;
    std::printf("Sending ack...\n");
    // Not examined: a stream that broke here is noticed at the next wait.
    (void)stream_send(&acknowledgement_byte, 1);
}
