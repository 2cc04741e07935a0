/*
 * Converts between the host-order Endpoint and the network-order sockaddr_in that socket calls
 * take, and has sysio write the printable form.
 */
#include "receiver/endpoint.h"

#include "sysio/address.h"

#include <arpa/inet.h>

namespace relay {

sockaddr_in Endpoint::to_sockaddr() const { return sysio::ipv4(address, port); }

Endpoint Endpoint::from_sockaddr(const sockaddr_in& address) {
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

std::string Endpoint::text() const { return sysio::endpoint_text(to_sockaddr()).text; }

}  // namespace relay
