// IPv4 addresses as the receiver's options and report lines show them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace relay {

// An IPv4 address and port, in host order for printing and comparing.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    sockaddr_in to_sockaddr() const;
    static Endpoint from_sockaddr(const sockaddr_in& address);
    std::string text() const;  // "127.0.0.1:7010"
    bool operator==(const Endpoint&) const = default;
};

}  // namespace relay
