// IPv4 socket addresses, and their dotted-quad text as options take it and
// report lines show it.
#pragma once

#include "sysio/error.h"

#include <netinet/in.h>

#include <cstdint>

namespace sysio {

// An IPv4 socket address: `address` and `port` in host order.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port);

// The address a dotted quad ("127.0.0.1") names, in host order. Anything
// else (a host name, fewer or more than four parts, a part over 255 or with
// a leading zero, a space) is an Error of inet_pton with EINVAL.
ErrorOr<std::uint32_t> parse_ipv4(const char* text);

// An address and its port as text: "127.0.0.1:7010".
struct EndpointText {
    char text[sizeof "255.255.255.255:65535"];
};
EndpointText endpoint_text(const sockaddr_in& address);

}  // namespace sysio
