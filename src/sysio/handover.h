// What a service manager hands a process: descriptors that are already open,
// checked for what they are, and a local datagram socket to tell it how the
// process stands.
#pragma once

#include "sysio/error.h"

#include <cstddef>
#include <string_view>

namespace sysio {

// What kind of socket a descriptor is, as the socket itself says.
struct SocketKind {
    int domain = 0;  // AF_INET, AF_UNIX, ...
    int type = 0;    // SOCK_STREAM, SOCK_DGRAM, ...
    bool listening = false;
};

// The kind of socket `fd` is; ENOTSOCK from getsockopt when it is none.
ErrorOr<SocketKind> socket_kind(int fd);

// Sends `size` bytes as one datagram to the AF_UNIX datagram socket named
// `address`: a path, or, when it starts with '@', a name in the abstract
// namespace (the '@' standing for its leading NUL). An empty name, or one
// too long for a socket address, is an Error of "sendto" with ENAMETOOLONG.
// EINTR is retried.
Error send_local_datagram(std::string_view address, const void* data, std::size_t size);

// This process's id.
int process_id() noexcept;

}  // namespace sysio
