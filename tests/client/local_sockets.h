// Sockets that construction tests put in a Client's way.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace test_support {

// The local port `fd` is bound to.
inline int local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("getsockname");
    }
    return ntohs(address.sin_port);
}

// A socket of `type` bound to `port` (0: the system's choice) on any local
// address and left there; a stream one listens when `listening`.
inline int bound_socket(int type, int port = 0, bool listening = false) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, 4) != 0)) {
        throw std::runtime_error("bind");
    }
    return fd;
}

}  // namespace test_support
