// The listening side's helpers.
#include <pathrelay/peer.h>

#include "sysio/address.h"
#include "sysio/sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

// The helpers report through errno, as a plain socket call would.
int failed(const sysio::Error& error) {
    errno = error.number;
    return -1;
}

}  // namespace

// On success the listening descriptor belongs to the caller. On failure the result is -1 with
// errno set, and *bound_port is left unwritten.
int listen_for_clients(const char* address, int port, int* bound_port) {
    // Tested before the cast to 16 bits below, which would wrap 65537 to port 1.
    if (port < 0 || port > 65535) return failed({"listen_for_clients", EINVAL});
    const sysio::ErrorOr<std::uint32_t> parsed = sysio::parse_ipv4(address);
    if (!parsed.ok()) return failed(parsed.error);
    sysio::ErrorOr<sysio::Fd> listener = sysio::listen_stream(
        sysio::ipv4(parsed.value, static_cast<std::uint16_t>(port)), SOMAXCONN);
    if (!listener.ok()) return failed(listener.error);
    if (bound_port != nullptr) {
        // With port 0 the system picks one, so the number is asked of the socket rather than
        // copied from the argument.
        const sysio::ErrorOr<sockaddr_in> bound = sysio::local_address(listener.value.get());
        if (!bound.ok()) return failed(bound.error);
        *bound_port = ntohs(bound.value.sin_port);
    }
    return listener.value.release();
}

// The connection leaves its Fd through release(), so closing it falls to the caller.
int accept_client(int listener) {
    sysio::ErrorOr<sysio::Accepted> accepted = sysio::accept_stream(listener);
    if (!accepted.ok()) return failed(accepted.error);
    return accepted.value.connection.release();
}
