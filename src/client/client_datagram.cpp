// The datagram channel: one UDP datagram per call, beside the stream.
//
// Datagrams carry the caller's bytes as they are: no header, no byte
// reversal, no acknowledgement. They use only the two UDP sockets, so they
// keep working after closesocket and after the stream was lost.
#include <pathrelay/client.h>

#include "client/failure.h"
#include "client/log_line.h"
#include "sysio/address.h"
#include "sysio/datagram.h"
#include "sysio/stream.h"

#include <cstdio>

namespace {

using client_detail::Failure;

// The bytes of a datagram in the log. Datagrams share no area with the
// stream's transfers, so their lines are made on the stack.
void log_datagram(std::FILE* destination, const char* header, int count, const char* values) {
    char area[4096];
    client_detail::write_transfer_line(destination, area, header, count, values,
                                       count < 0 ? 0 : count, client_detail::byte_text);
}

constexpr long long ns_per_second = 1000000000;

}  // namespace

void Client::note_foreign_datagram(int size, const sockaddr_in& sender) {
    const long long now = sysio::monotonic_ns();
    if (foreign_line_ns < 0 || (foreign_untold == 0 && now - foreign_line_ns >= ns_per_second)) {
        std::fprintf(stderr, "recvfrom datagram: dropped %d bytes from %s, not the server\n", size,
                     sysio::endpoint_text(sender).text);
        foreign_line_ns = now;
        return;
    }
    ++foreign_untold;
    tell_foreign_datagrams(now);
}

void Client::tell_foreign_datagrams(long long now_ns) {
    if (foreign_untold == 0 || now_ns - foreign_line_ns < ns_per_second) return;
    std::fprintf(stderr,
                 "recvfrom datagram: dropped %lld more datagrams from other hosts since the "
                 "last line, not the server\n",
                 foreign_untold);
    foreign_line_ns = now_ns;
    foreign_untold = 0;
}

void Client::send_datagram(const char* values, int count) {
    failure = {};
    if (count < 0) return refuse("send datagram bytes", "negative count %d, nothing sent", count);
    // To UDP port `port` of the server's host: the number of the stream port.
    const auto outcome = sysio::send_datagram(datagram_send_socket, values,
                                              static_cast<size_t>(count), server_address);
    if (outcome.failed()) {
        report(Failure::of(outcome, "send datagram bytes", static_cast<size_t>(count)));
    }
    // Logged whether or not it went: the error line says what went wrong.
    log_datagram(log_file, "Server: sending datagram of %d bytes - ", count, values);
}

int Client::recv_datagram(char* values, int count) {
    failure = {};
    if (count < 0) {
        refuse("recvfrom datagram", "negative count %d, nothing received", count);
        return -1;
    }
    // The deadline is the call's: datagrams from others, dropped below, do
    // not extend it.
    const auto deadline = sysio::Deadline::after(wait_limit());
    int result;
    for (;;) {
        sockaddr_in sender;
        const auto outcome = sysio::receive_datagram(datagram_socket, values,
                                                     static_cast<size_t>(count), sender, deadline);
        if (!outcome.complete()) {
            report(Failure::of(outcome, "recvfrom datagram", static_cast<size_t>(count)));
            result = -1;
            break;
        }
        result = static_cast<int>(outcome.moved);
        // Only the server's host is heard, from any of its ports. Anyone else's
        // datagram has landed in `values` too: past the size of the one taken,
        // the bytes there carry no meaning.
        if (sender.sin_addr.s_addr == server_address.sin_addr.s_addr) break;
        note_foreign_datagram(result, sender);
    }
    tell_foreign_datagrams(sysio::monotonic_ns());
    log_datagram(log_file, "Server: received datagram of %d bytes - ", result, values);
    return result;
}
