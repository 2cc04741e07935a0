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
#include <system_error>
#include <utility>

namespace relay {
namespace {

// A report line shows this much of a datagram.
constexpr std::size_t shown_datagram_bytes = 96;

// What the echo thread does next.
enum class Next { datagram, report, stop };

// Waits for a datagram or a stop, and, while datagrams are held back, no
// longer than until their count is due.
sysio::ErrorOr<Next> wait_for_next(int socket, int stop_fd, const EchoLimiter& limiter) {
    pollfd watched[2] = {{socket, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    sysio::Deadline deadline = sysio::Deadline::never();
    if (const std::optional<std::int64_t> due = limiter.report_due_ns()) {
        const std::int64_t left_ns = std::max<std::int64_t>(0, *due - sysio::monotonic_ns());
        deadline = sysio::Deadline::after(static_cast<int>((left_ns + 999999) / 1000000));
    }
    const sysio::ErrorOr<sysio::Wait> waited = sysio::poll_descriptors(watched, deadline);
    if (!waited.ok()) return waited.error;
    if (watched[1].revents & POLLIN) return Next::stop;
    if (waited.value == sysio::Wait::timed_out) return Next::report;
    return Next::datagram;
}

}  // namespace

DatagramEcho::~DatagramEcho() {
    if (!thread_.joinable()) return;
    stop_->request();
    thread_.join();
}

sysio::Error DatagramEcho::start(const Endpoint& at, std::uint16_t client_port, EchoRate rate,
                                 bool json, Report& report, sysio::Stop& stop) {
    sysio::ErrorOr<sysio::Fd> bound = sysio::bind_datagram(at.to_sockaddr());
    if (!bound.ok()) return bound.error;
    socket_ = std::move(bound.value);
    own_ = at;
    client_port_ = client_port;
    json_ = json;
    limiter_.emplace(rate);
    report_ = &report;
    stop_ = &stop;
    sysio::SignalsBlocked blocked;  // the echo thread leaves the signals to main
    try {
        thread_ = std::thread(&DatagramEcho::run, this);
    } catch (const std::system_error& failure) {
        return sysio::Error{"pthread_create", failure.code().value()};
    }
    return {};
}

void DatagramEcho::run() {
    // The largest UDP payload, so that no datagram is cut.
    std::array<unsigned char, 65535> buffer;
    sysio::Error error;
    for (;;) {
        // While the report's queue is full the datagrams wait in the socket.
        report_->wait_for_room();
        // Due whether the wait timed out or a flood keeps it from ever doing so.
        report_held_back();
        const sysio::ErrorOr<Next> next = wait_for_next(socket_.get(), stop_->fd(), *limiter_);
        error = next.error;
        if (!next.ok() || next.value == Next::stop) break;
        if (next.value == Next::report) continue;
        sockaddr_in sender;
        const sysio::Transfer received =
            sysio::receive_datagram(socket_.get(), buffer.data(), buffer.size(), sender);
        if (received.failed()) {
            error = received.error;
            break;
        }
        answer(buffer.data(), received.moved, sender);
    }
    if (error) {
        report_->error("relay-receiver: error: datagram echo stopped: " + error_text(error));
    }
}

void DatagramEcho::answer(const unsigned char* datagram, std::size_t size,
                          const sockaddr_in& sender) {
    const Endpoint from = Endpoint::from_sockaddr(sender);
    // A sender over its rate is only counted: no echo, and no line of its own.
    if (!limiter_->allow(from.address, sysio::monotonic_ns())) return;
    const Endpoint to{from.address, client_port_};
    // Never to the receiver itself, which would echo it back for ever.
    const bool to_itself =
        to.port == own_.port && (to.address == own_.address || own_.address == 0);
    // Nor back to a receiver: the receiver's own port is one that only a
    // receiver (this one, or one like it on the sender's host) sends from.
    const bool from_own_port = from.port == own_.port;
    sysio::Error error;
    if (!to_itself && !from_own_port) {
        error = sysio::send_datagram(socket_.get(), datagram, size, to.to_sockaddr()).error;
    }
    if (error) {
        report_->error("relay-receiver: error: echo to " + to.text() + ": " + error_text(error));
    }
    const bool echoed = !to_itself && !from_own_port && !error;
    std::string line;
    if (json_) {
        line = "{\"event\":\"datagram\",\"from\":\"" + from.text() +
               "\",\"length\":" + std::to_string(size) + ',';
        toolbox::append_json_member(line, "bytes", as_text(datagram, size));
        line += ",\"echoed_to\":" + (echoed ? "\"" + to.text() + "\"" : std::string("null")) + "}";
    } else {
        line = "datagram from " + from.text() + ": " + std::to_string(size) + " bytes ";
        toolbox::append_quoted(line, as_text(datagram, std::min(size, shown_datagram_bytes)));
        if (size > shown_datagram_bytes) line += "...";
        if (echoed) line += ", echoed to " + to.text();
        if (to_itself) line += ", not echoed: that is the receiver itself";
        if (from_own_port && !to_itself)
            line += ", not echoed: it comes from the receiver's own port";
    }
    report_->line(std::move(line));
}

void DatagramEcho::report_held_back() {
    const std::optional<std::uint64_t> count = limiter_->take_report(sysio::monotonic_ns());
    if (!count) return;
    report_->line(
        json_ ? "{\"event\":\"datagrams_not_echoed\",\"count\":" + std::to_string(*count) + "}"
              : "datagrams over the echo rate: " + std::to_string(*count) +
                    " not echoed in the last second");
}

}  // namespace relay
