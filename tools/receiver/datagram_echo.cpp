/*
 * Echoes UDP datagrams on a thread of its own. start() binds the socket and launches run(), which
 * waits for a datagram or the stop request, sends the bytes back and prints a report line. A
 * failed send costs that one echo, while a failed wait or receive ends the loop. socket_ and
 * client_port_ are set before the thread starts, so run() reads them without a lock.
 */
#include "datagram_echo.h"

#include "datagram.h"
#include "sockets.h"
#include "stop_signal.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace relay {
namespace {

// A report line shows this much of a datagram.
constexpr std::size_t shown_datagram_bytes = 96;

}  // namespace

DatagramEcho::~DatagramEcho() {
    if (!thread_.joinable()) return;
    // Comes before the join: run() returns only on a stop or an error, so joining first could
    // block for good.
    sysio::request_stop();
    thread_.join();
}

// Call this once per object: assigning to thread_ while it is still joinable would terminate the
// process.
bool DatagramEcho::start(const Endpoint& at, std::uint16_t client_port, sysio::Error& error) {
    socket_ = sysio::bind_datagram(at.to_sockaddr(), error);
    if (!socket_) return false;
    client_port_ = client_port;
    sysio::SignalsBlocked blocked;  // the echo thread leaves the signals to main
    thread_ = std::thread(&DatagramEcho::run, this);
    return true;
}

void DatagramEcho::run() {
    // The largest UDP payload, so that no datagram is cut.
    std::array<unsigned char, 65535> buffer;
    sysio::Error error;
    while (sysio::wait_readable_or_stop(socket_.get(), sysio::stop_fd(), error)) {
        sockaddr_in sender;
        const sysio::Transfer received =
            sysio::receive_datagram(socket_.get(), buffer.data(), buffer.size(), sender);
        if (received.failed()) {
            error = received.error;
            break;
        }
        const std::size_t size = received.moved;
        const Endpoint from = Endpoint::from_sockaddr(sender);
        const Endpoint to{from.address, client_port_};
        error = sysio::send_datagram(socket_.get(), buffer.data(), size, to.to_sockaddr()).error;

        std::string line = "datagram from " + from.text() + ": " + std::to_string(size) + " bytes ";
        append_quoted(line, buffer.data(), std::min(size, shown_datagram_bytes));
        if (size > shown_datagram_bytes) line += "...";
        if (error) {
            std::fprintf(stderr, "relay-receiver: error: echo to %s: %s\n", to.text().c_str(),
                         error_text(error).c_str());
            // Reset so that the check after the loop reports only an error that ended it.
            error = {};
        } else {
            line += ", echoed to " + to.text();
        }
        std::printf("%s\n", line.c_str());
    }
    if (error) {
        std::fprintf(stderr, "relay-receiver: error: datagram echo stopped: %s\n",
                     error_text(error).c_str());
    }
}

}  // namespace relay
