#include "receiver/endpoint.h"

#include "sysio/sockets.h"

#include <arpa/inet.h>

namespace relay {

sockaddr_in Endpoint::to_sockaddr() const { return sysio::ipv4(address, port); }

Endpoint Endpoint::from_sockaddr(const sockaddr_in& address) {
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

std::string Endpoint::text() const {
    const in_addr raw{htonl(address)};
    char buffer[INET_ADDRSTRLEN];
    // Cannot fail: the buffer fits any IPv4 address.
    (void)::inet_ntop(AF_INET, &raw, buffer, sizeof buffer);
    return std::string(buffer) + ":" + std::to_string(port);
}

bool parse_address(const char* text, std::uint32_t& address) {
    in_addr raw{};
    if (::inet_pton(AF_INET, text, &raw) != 1) return false;
    address = ntohl(raw.s_addr);
    return true;
}

}  // namespace relay
