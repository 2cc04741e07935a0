// Construction and closing of a Client.
#include <pathrelay/client.h>

#include "socket_io.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail_construction(const char* label, int error) {
    client_io::report_failure(label, error);
    std::exit(1);
}

sockaddr_in ipv4_address(int port, const void* address_bytes) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.sin_addr, address_bytes, sizeof address.sin_addr);
    return address;
}

}  // namespace

Client::Client(int port, int datagram_port, const char* host, int opening_flag)
    : port(port), datagram_port(datagram_port) {
    std::printf("Server: opening socket to %s on port = %d, datagrams on port = %d\n", host, port,
                datagram_port);

    // Only the first IPv4 address of the host is ever used. Without one there
    // is nothing to connect to, so a failed lookup ends the run here; the
    // resolver reports through h_errno, not errno.
    host_entry = gethostbyname(host);
    if (host_entry == nullptr || host_entry->h_addrtype != AF_INET ||
        host_entry->h_length != static_cast<int>(sizeof(in_addr)) ||
        host_entry->h_addr_list[0] == nullptr) {
        std::fprintf(stderr, "gethostbyname: %s\n",
                     host_entry == nullptr ? hstrerror(h_errno) : "No IPv4 address");
        std::exit(1);
    }

    // A failed stream socket is not fatal by itself: the connect below then
    // fails on the invalid descriptor and ends the run with its own line.
    stream_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (stream_socket == -1) client_io::report_failure("socket", errno);

    datagram_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (datagram_socket == -1) fail_construction("datagram socket", errno);

    datagram_send_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (datagram_send_socket == -1) fail_construction("datagram send socket", errno);

    const in_addr any_address{htonl(INADDR_ANY)};
    datagram_address = ipv4_address(datagram_port, &any_address);
    server_address = ipv4_address(port, host_entry->h_addr_list[0]);

    // Every transfer is a small message answered by one byte: without
    // TCP_NODELAY, Nagle's algorithm meets the server's delayed
    // acknowledgement and each transfer stalls for tens of milliseconds.
    const int no_delay = 1;
    if (stream_socket != -1 &&
        setsockopt(stream_socket, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) == -1) {
        client_io::report_failure("setsockopt TCP_NODELAY", errno);
    }

    const auto connected = client_io::connect_stream(stream_socket, server_address);
    if (connected.failed()) fail_construction("connect new_fd", connected.error);

    if (bind(datagram_socket, reinterpret_cast<const sockaddr*>(&datagram_address),
             sizeof datagram_address) == -1) {
        fail_construction("bind datagram socket", errno);
    }

    // The opening byte's result is not examined: a stream that failed this
    // early shows up at the first acknowledgement.
    const char opening_byte = opening_flag != 0 ? 1 : 0;
    (void)stream_send(&opening_byte, 1);
}

Client::~Client() {
    if (!stream_closed && stream_socket != -1) ::close(stream_socket);
    ::close(datagram_socket);
    ::close(datagram_send_socket);
}

void Client::closesocket() {
    // The result of close is not examined: the descriptor is released either way.
    if (!stream_closed) (void)::close(stream_socket);
    stream_closed = true;
}

// A closed stream's descriptor number may belong to another socket by now:
// the calls fail as they would on a closed descriptor, without touching it.
Client::Outcome Client::stream_send(const void* data, std::size_t size) {
    if (stream_closed) return Outcome{0, EBADF};
    return client_io::send_all(stream_socket, data, size);
}

Client::Outcome Client::stream_receive(void* buffer, std::size_t size) {
    if (stream_closed) return Outcome{0, EBADF};
    return client_io::receive_once(stream_socket, buffer, size);
}

void Client::mark_stream_lost(const char* step, int error) {
    if (error == 0) {
        std::fprintf(stderr, "%s: connection closed by the server\n", step);
    } else {
        client_io::report_failure(step, error);
    }
    stream_is_lost = true;
}
