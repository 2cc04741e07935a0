// Acknowledged receives: the counterparts of the sends.
//
// A receive gathers one transfer from as many reads as it takes: raw bytes
// straight into the caller's array, numbers into assembly_buffer, from which
// they are placed in the caller's memory in this machine's order. It logs
// the transfer, its line made in transfer_buffer, then runs the receiver's
// side of the acknowledgement exchange: it sends 0x2A first and then waits
// for the server's byte. A read never asks for more than is still expected
// (or still fits, for a string), so no area is written past its size and the
// bytes that follow the transfer stay on the stream for the exchange.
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

// The most one read asks for.
constexpr int chunk_limit = 64000;

// Here `failure_label` names the operation in its own error lines; a failed
// read is always reported as "recv". The items are read from the caller's
// array after the placing, so they show the values in this machine's order.
constexpr ElementFormat int_format{4, true, "recv ints", "Server: received %d ints - ",
                                   &client_detail::int_text};
constexpr ElementFormat float_format{4, true, "recv floats", "Server: received %d floats - ",
                                     &client_detail::float_six_decimals};
constexpr ElementFormat double_format{8, true, "recv doubles", "Server: received %d doubles - ",
                                      &client_detail::double_scientific};
constexpr ElementFormat byte_format{1, false, "recv bytes", "Server: received %d bytes - ",
                                    &client_detail::byte_text};

}  // namespace

// Appends reads to `landing` until `expected` bytes are in, and returns how
// many came: fewer only when the stream ended or broke first, which marks it
// lost. An interrupted read is reported and counts for nothing: it is no
// failure of the receive.
int Client::gather(char* landing, int expected) {
    int gathered = 0;
    while (gathered < expected) {
        const int ask = std::min(chunk_limit, expected - gathered);
        const auto outcome = stream_receive(landing + gathered, static_cast<size_t>(ask));
        if (outcome.moved > 0) {
            gathered += static_cast<int>(outcome.moved);
        } else if (outcome.error.number == EINTR) {
            report(Failure::of(outcome, "recv", static_cast<size_t>(ask)), nullptr,
                   Shown::line_only);
        } else {
            // The end of the stream or a lasting failure: no more bytes will
            // come, so waiting on would never end.
            Failure lost = Failure::of(outcome, "recv", static_cast<size_t>(expected));
            lost.bytes_moved += static_cast<size_t>(gathered);
            lose_stream(lost);
            break;
        }
    }
    return gathered;
}

int Client::recv_elements(void* values, int count, const ElementFormat& format) {
    if (count < 0) {
        refuse(format.failure_label, "negative count %d, nothing received", count);
        return -1;
    }
    // Numbers are assembled in assembly_buffer, which bounds their transfer;
    // raw bytes land in the caller's array itself.
    if (format.reversible && count > buffer_size / format.size) {
        refuse(format.failure_label, "count %d is over %d bytes, nothing received", count,
               buffer_size);
        return -1;
    }
    if (!stream_usable()) return 0;

    const int size = format.size;
    char* landing = format.reversible ? assembly_buffer : static_cast<char*>(values);
    // The bytes of a partial element, left by a stream that ended early, are
    // dropped.
    const int elements = gather(landing, count * size) / size;

    if (format.reversible && elements > 0) {
        auto* destination = static_cast<char*>(values);
        if (swap_bytes != 0) {
            for (int i = 0; i < elements; ++i) {
                for (int k = 0; k < size; ++k) {
                    destination[i * size + k] = assembly_buffer[i * size + size - 1 - k];
                }
            }
        } else {
            std::memcpy(destination, assembly_buffer, static_cast<size_t>(elements) * size);
        }
    }

    // The transfer is placed, so the chunks' landing area is free to make
    // the line in.
    client_detail::write_transfer_line(log_file, transfer_buffer, format.header, elements, values,
                                       elements, *format.text);

    // A lost stream can take no acknowledgement: the caller sees the
    // shortfall in the result.
    if (stream_is_lost) return elements;
    answer_ack();
    wait_for_ack();
    return elements;
}

int Client::recv_ints(int* values, int count) { return recv_elements(values, count, int_format); }

int Client::recv_floats(float* values, int count) {
    return recv_elements(values, count, float_format);
}

int Client::recv_doubles(double* values, int count) {
    return recv_elements(values, count, double_format);
}

int Client::recv_bytes(char* values, int count) {
    return recv_elements(values, count, byte_format);
}

int Client::recv_string(char* text, int capacity, char terminator) {
    if (capacity < 1) {
        refuse("recv string", "capacity %d is below 1, nothing received", capacity);
        return -1;
    }
    text[0] = '\0';
    if (!stream_usable()) return 0;

    const int most = capacity - 1;
    int stored = 0;
    int result;
    for (;;) {
        // Only the room left is asked for: bytes beyond the capacity stay on
        // the stream. With no room at all (capacity 1) the read asks for
        // none; it still waits until the server's bytes begin to arrive.
        const int ask = std::min(chunk_limit, most - stored);
        const auto outcome = stream_receive(transfer_buffer, static_cast<size_t>(ask));
        const bool read_failed = outcome.failed() || outcome.timed_out();
        result = read_failed ? -1 : static_cast<int>(outcome.moved);
        if (outcome.moved > 0) {
            std::memcpy(text + stored, transfer_buffer, static_cast<size_t>(outcome.moved));
            stored += static_cast<int>(outcome.moved);
            // Only a chunk's last byte can end the string.
            if (transfer_buffer[outcome.moved - 1] == terminator) break;
        } else if (outcome.error.number == EINTR) {
            report(Failure::of(outcome, "recv", static_cast<size_t>(ask)), nullptr,
                   Shown::line_only);
        } else if (read_failed || ask > 0) {
            // A lasting failure, or nothing though there was room: the end of
            // the stream. No more bytes will come.
            Failure lost = Failure::of(outcome, "recv", static_cast<size_t>(most));
            lost.bytes_moved += static_cast<size_t>(stored);
            lose_stream(lost);
            break;
        }
        if (stored == most) break;
    }
    text[stored] = '\0';

    client_detail::write_log(log_file, "Server: received '%s'\n", text);

    if (stream_is_lost) return result;
    answer_ack();
    wait_for_ack();
    return result;
}
