#include "receiver/datagram_echo.h"

#include "receiver/text.h"
#include "sysio/datagram.h"
#include "sysio/sockets.h"
#include "sysio/stop_signal.h"
#include "sysio/wait.h"
#include "toolbox/json.h"
#include "toolbox/printable.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace relay {
namespace {

// A report line shows this much of a datagram.
constexpr std::size_t shown_datagram_bytes = 96;

}  // namespace

DatagramEcho::~DatagramEcho() {
    if (!thread_.joinable()) return;
    stop_->request();
    thread_.join();
}

bool DatagramEcho::start(const Endpoint& at, std::uint16_t client_port, bool json, Report& report,
                         sysio::Stop& stop, sysio::Error& error) {
    sysio::ErrorOr<sysio::Fd> bound = sysio::bind_datagram(at.to_sockaddr());
    if (!bound.ok()) {
        error = bound.error;
        return false;
    }
    socket_ = std::move(bound.value);
    own_ = at;
    client_port_ = client_port;
    json_ = json;
    report_ = &report;
    stop_ = &stop;
    sysio::SignalsBlocked blocked;  // the echo thread leaves the signals to main
    thread_ = std::thread(&DatagramEcho::run, this);
    return true;
}

void DatagramEcho::run() {
    // The largest UDP payload, so that no datagram is cut.
    std::array<unsigned char, 65535> buffer;
    sysio::Error error;
    for (;;) {
        // While the report's queue is full the datagrams wait in the socket.
        report_->wait_for_room();
        const sysio::ErrorOr<bool> readable =
            sysio::wait_readable_or_stop(socket_.get(), stop_->fd());
        error = readable.error;
        if (!readable.ok() || !readable.value) break;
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
        // Never to the receiver itself, which would echo it back for ever.
        const bool to_itself =
            to.port == own_.port && (to.address == own_.address || own_.address == 0);
        if (!to_itself) {
            error =
                sysio::send_datagram(socket_.get(), buffer.data(), size, to.to_sockaddr()).error;
        }
        if (error) {
            report_->error("relay-receiver: error: echo to " + to.text() + ": " +
                           error_text(error));
        }
        const bool echoed = !to_itself && !error;
        error = {};
        std::string line;
        if (json_) {
            line = "{\"event\":\"datagram\",\"from\":\"" + from.text() +
                   "\",\"length\":" + std::to_string(size) + ',';
            toolbox::append_json_member(line, "bytes", as_text(buffer.data(), size));
            line +=
                ",\"echoed_to\":" + (echoed ? "\"" + to.text() + "\"" : std::string("null")) + "}";
        } else {
            line = "datagram from " + from.text() + ": " + std::to_string(size) + " bytes ";
            toolbox::append_quoted(line,
                                   as_text(buffer.data(), std::min(size, shown_datagram_bytes)));
            if (size > shown_datagram_bytes) line += "...";
            if (echoed) line += ", echoed to " + to.text();
            if (to_itself) line += ", not echoed: that is the receiver itself";
        }
        report_->line(std::move(line));
    }
    if (error) {
        report_->error("relay-receiver: error: datagram echo stopped: " + error_text(error));
    }
}

}  // namespace relay
