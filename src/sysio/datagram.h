// UDP datagrams: one call each, the bytes as they are.
#pragma once

#include "sysio/stream.h"

#include <netinet/in.h>

#include <cstddef>

namespace sysio {

// One sendto of a whole datagram to `destination`. A datagram goes whole or
// not at all, so there is no short count to follow up. EINTR is returned
// like any failure.
Transfer send_datagram(int fd, const void* data, std::size_t size, const sockaddr_in& destination);

// One recvfrom of at most `size` bytes; `sender` gets the source's address.
// A datagram longer than `size` is cut, and its rest is lost; an empty one
// is complete with 0 bytes. EINTR is returned like any failure. With a
// deadline, the call first waits for a datagram until then, and times out
// when none came.
Transfer receive_datagram(int fd, void* data, std::size_t size, sockaddr_in& sender,
                          Deadline deadline = Deadline::never());

}  // namespace sysio
