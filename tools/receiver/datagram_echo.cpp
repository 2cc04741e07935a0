#include "datagram_echo.h"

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
    io::request_stop();
    thread_.join();
}

bool DatagramEcho::start(const io::Endpoint& at, std::uint16_t client_port, io::SysError& error) {
    socket_ = io::bind_datagram(at, error);
    if (!socket_) return false;
    client_port_ = client_port;
    io::SignalsBlocked blocked;  // the echo thread leaves the signals to main
    thread_ = std::thread(&DatagramEcho::run, this);
    return true;
}

void DatagramEcho::run() {
    // The largest UDP payload, so that no datagram is cut.
    std::array<unsigned char, 65535> buffer;
    io::SysError error;
    while (io::wait_readable(socket_.get(), io::stop_fd(), error)) {
        io::Endpoint from;
        std::size_t size =
            io::receive_datagram(socket_.get(), buffer.data(), buffer.size(), from, error);
        if (error) break;
        io::Endpoint to{from.address, client_port_};
        io::send_datagram(socket_.get(), buffer.data(), size, to, error);

        std::string line = "datagram from " + from.text() + ": " + std::to_string(size) + " bytes ";
        append_quoted(line, buffer.data(), std::min(size, shown_datagram_bytes));
        if (size > shown_datagram_bytes) line += "...";
        if (error) {
            std::fprintf(stderr, "relay-receiver: error: echo to %s: %s\n", to.text().c_str(),
                         error.text().c_str());
            error = {};
        } else {
            line += ", echoed to " + to.text();
        }
        std::printf("%s\n", line.c_str());
    }
    if (error) {
        std::fprintf(stderr, "relay-receiver: error: datagram echo stopped: %s\n",
                     error.text().c_str());
    }
}

}  // namespace relay
