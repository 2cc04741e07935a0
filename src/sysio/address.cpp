#include "sysio/address.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sysio {

sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address);
    return result;
}

ErrorOr<std::uint32_t> parse_ipv4(const char* text) {
    in_addr parsed{};
    // 0 for a text that is no dotted quad; -1 only for an unknown family.
    if (::inet_pton(AF_INET, text, &parsed) != 1) return Error{"inet_pton", EINVAL};
    return ntohl(parsed.s_addr);
}

EndpointText endpoint_text(const sockaddr_in& address) {
    EndpointText result;
    // Neither can fail: the area fits any IPv4 address and port.
    (void)::inet_ntop(AF_INET, &address.sin_addr, result.text, sizeof result.text);
    const std::size_t used = std::strlen(result.text);
    (void)std::snprintf(result.text + used, sizeof result.text - used, ":%u",
                        static_cast<unsigned>(ntohs(address.sin_port)));
    return result;
}

}  // namespace sysio
