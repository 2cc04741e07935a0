// The listening side's helpers.
#include <pathrelay/peer.h>

#include "sysio/sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

// The helpers report through errno, as a plain socket call would.
int failed(const sysio::Error& error) {
    errno = error.number;
    return -1;
}

}  // namespace

int listen_for_clients(const char* address, int port, int* bound_port) {
    in_addr parsed{};
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address, &parsed) != 1) {
        errno = EINVAL;
        return -1;
    }
    sysio::Error error;
    sysio::Fd listener = sysio::listen_stream(
        sysio::ipv4(ntohl(parsed.s_addr), static_cast<std::uint16_t>(port)), SOMAXCONN, error);
    if (!listener) return failed(error);
    if (bound_port != nullptr) {
        sockaddr_in bound;
        error = sysio::local_address(listener.get(), bound);
        if (error) return failed(error);
        *bound_port = ntohs(bound.sin_port);
    }
    return listener.release();
}

int accept_client(int listener) {
    sockaddr_in client;
    sysio::Error error;
    sysio::Fd connection = sysio::accept_stream(listener, client, error);
    if (!connection) return failed(error);
    return connection.release();
}
