// Construction and closing of a Client.
#include <pathrelay/client.h>

#include "client/failure.h"
#include "client/log_line.h"
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using client_detail::Failure;

bool port_in_range(int port) { return port >= 0 && port <= 65535; }

}  // namespace

// Only the low 16 bits of either port count: callers may rely on the wrap.
Client::Client(int port, int datagram_port, const char* host, int opening_flag)
    : port(port), datagram_port(datagram_port) {
    connect_endpoint(host, opening_flag, true);
}

Client::Client(const Options& options)
    : port(options.port),
      datagram_port(options.datagram_port),
      log_file(options.log_file),
      timeout_ms(options.timeout_ms) {
    for (const auto& [step, value] : {std::pair{"port", port}, {"datagram port", datagram_port}}) {
        if (port_in_range(value)) continue;
        refuse(step, "%d is outside 0 to 65535", value);
        leave_unconnected();
        return;
    }
    connect_endpoint(options.host, options.opening_flag, false);
}

// The construction steps. A failure either ends the process with status 1
// (`exit_on_failure`) or leaves the object unconnected.
void Client::connect_endpoint(const char* host, int opening_flag, bool exit_on_failure) {
    const auto fail = [&](const char* step, const sysio::Error& error) {
        report(Failure::of(error, step));
        if (exit_on_failure) std::exit(1);
        leave_unconnected();
    };

    client_detail::write_log(log_file,
                             "Server: opening socket to %s on port = %d, datagrams on port = %d\n",
                             host, port, datagram_port);

    // Only the first IPv4 address of the host is ever used. Without one there
    // is nothing to connect to, so a failed lookup ends the construction here;
    // the resolver reports through h_errno, not errno.
    host_entry = gethostbyname(host);
    if (host_entry == nullptr || host_entry->h_addrtype != AF_INET ||
        host_entry->h_length != static_cast<int>(sizeof(in_addr)) ||
        host_entry->h_addr_list[0] == nullptr) {
        const int resolver_error = host_entry == nullptr ? h_errno : 0;
        const sysio::Error resolver{"gethostbyname", resolver_error};
        report({Failure::Cause::lookup, "gethostbyname", resolver, 0, 0},
               host_entry == nullptr ? hstrerror(resolver_error) : "No IPv4 address");
        if (exit_on_failure) std::exit(1);
        leave_unconnected();
        return;
    }

    // A failed stream socket does not end the process by itself: the connect
    // below then fails on the invalid descriptor and ends it with its own
    // line. The reporting construction stops at the first failure.
    sysio::ErrorOr<sysio::Fd> made = sysio::open_socket(SOCK_STREAM);
    stream_socket = made.value.release();
    if (!made.ok()) {
        report(Failure::of(made.error, "socket"));
        if (!exit_on_failure) return leave_unconnected();
    }

    made = sysio::open_socket(SOCK_DGRAM);
    datagram_socket = made.value.release();
    if (!made.ok()) return fail("datagram socket", made.error);

    made = sysio::open_socket(SOCK_DGRAM);
    datagram_send_socket = made.value.release();
    if (!made.ok()) return fail("datagram send socket", made.error);

    in_addr host_address;
    std::memcpy(&host_address, host_entry->h_addr_list[0], sizeof host_address);
    datagram_address = sysio::ipv4(INADDR_ANY, static_cast<std::uint16_t>(datagram_port));
    server_address = sysio::ipv4(ntohl(host_address.s_addr), static_cast<std::uint16_t>(port));

    if (stream_socket != -1) {
        if (const sysio::Error error = sysio::set_no_delay(stream_socket)) {
            report(Failure::of(error, error.call));
        }
    }

    if (const sysio::Error error = sysio::connect_stream(stream_socket, server_address,
                                                         sysio::Deadline::after(wait_limit()))) {
        return fail("connect new_fd", error);
    }

    if (const sysio::Error error = sysio::bind_to(datagram_socket, datagram_address)) {
        return fail("bind datagram socket", error);
    }

    // The opening byte's result is not examined: a stream that failed this
    // early shows up at the first acknowledgement. A connected object starts
    // with no failure, whatever the socket option did.
    const char opening_byte = opening_flag != 0 ? 1 : 0;
    (void)stream_send(&opening_byte, 1);
    failure = {};
}

// The descriptors opened so far are closed; the stream counts as closed and
// lost for good, so no operation touches a descriptor number again and every
// stream operation tells the reason.
void Client::leave_unconnected() {
    for (int* fd : {&stream_socket, &datagram_socket, &datagram_send_socket}) {
        if (*fd != -1) sysio::close_descriptor(*fd);
        *fd = -1;
    }
    stream_closed = true;
    stream_is_lost = true;
    lost_because = failure;
}

Client::~Client() {
    if (!stream_closed && stream_socket != -1) sysio::close_descriptor(stream_socket);
    if (datagram_socket != -1) sysio::close_descriptor(datagram_socket);
    if (datagram_send_socket != -1) sysio::close_descriptor(datagram_send_socket);
}

void Client::closesocket() {
    failure = {};
    if (!stream_closed) sysio::close_descriptor(stream_socket);
    stream_closed = true;
}

// A closed stream's descriptor number may belong to another socket by now:
// the calls fail as they would on a closed descriptor, without touching it.
sysio::Transfer Client::stream_send(const void* data, std::size_t size) {
    if (stream_closed) return sysio::Transfer{sysio::Transfer::Outcome::failed, 0, {"send", EBADF}};
    return sysio::send_all(stream_socket, data, size, wait_limit());
}

sysio::Transfer Client::stream_receive(void* buffer, std::size_t size) {
    if (stream_closed) return sysio::Transfer{sysio::Transfer::Outcome::failed, 0, {"recv", EBADF}};
    // Only a deadline needs the wait: without one the read itself blocks.
    return sysio::read_once(stream_socket, buffer, size, sysio::Deadline::after(wait_limit()));
}

int Client::wait_limit() const { return timeout_ms > 0 ? timeout_ms : sysio::no_limit; }

void Client::report_send(const Failure& sent) {
    // A peer that stopped taking the stream in has left it out of step.
    if (client_detail::timed_out(sent)) return lose_stream(sent);
    report(sent);
}

void Client::report(const Failure& kept, const char* detail, Shown shown) {
    const ClientError error = client_detail::public_error(kept);
    if (shown != Shown::line_only) failure = error;
    if (shown == Shown::error_only) return;
    if (detail != nullptr) {
        std::fprintf(stderr, "%s: %s\n", error.step, detail);
    } else if (error.cause == ClientError::Cause::closed_by_server) {
        std::fprintf(stderr, "%s: connection closed by the server\n", error.step);
    } else {
        client_detail::report_failure(error.step, error.number);
    }
}

void Client::refuse(const char* step, const char* format, ...) {
    char detail[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    report(Failure::refused(step), detail);
}

// The end of the stream or a lasting failure: no byte will come, so the
// stream is lost for good.
void Client::lose_stream(const Failure& lost) {
    report(lost);
    stream_is_lost = true;
    lost_because = failure;
}

bool Client::stream_usable() {
    failure = stream_is_lost ? lost_because : ClientError{};
    return !stream_is_lost;
}
