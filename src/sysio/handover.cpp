/*
 * Asks an inherited descriptor what kind of socket it is, and sends single datagrams to a local
 * socket. The kind is put together from three getsockopt queries, stopping at the first that
 * fails. Each send uses a socket of its own, closed on return, so no state is kept between calls.
 */
#include "sysio/handover.h"

#include "sysio/fd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sysio {
namespace {

ErrorOr<int> socket_option(int fd, int name, const char* call) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &length) == -1) return Error{call, errno};
    return value;
}

}  // namespace

ErrorOr<SocketKind> socket_kind(int fd) {
    const ErrorOr<int> domain = socket_option(fd, SO_DOMAIN, "getsockopt SO_DOMAIN");
    if (!domain.ok()) return domain.error;
    const ErrorOr<int> type = socket_option(fd, SO_TYPE, "getsockopt SO_TYPE");
    if (!type.ok()) return type.error;
    const ErrorOr<int> listening = socket_option(fd, SO_ACCEPTCONN, "getsockopt SO_ACCEPTCONN");
    if (!listening.ok()) return listening.error;
    return SocketKind{domain.value, type.value, listening.value != 0};
}

Error send_local_datagram(std::string_view address, const void* data, std::size_t size) {
    sockaddr_un destination{};
    destination.sun_family = AF_UNIX;
    const bool abstract = !address.empty() && address.front() == '@';
    // A path takes its NUL; an abstract name is as long as it is.
    const std::size_t name_size = address.size() + (abstract ? 0 : 1);
    // With Linux's 108-byte sun_path, a path of 107 characters just fits with its NUL, while an
    // abstract name may use all 108.
    if (address.empty() || name_size > sizeof destination.sun_path) {
        return Error{"sendto", ENAMETOOLONG};
    }
    // The path's closing NUL is already there, since `destination` was zeroed.
    std::memcpy(destination.sun_path, address.data(), address.size());
    if (abstract) destination.sun_path[0] = '\0';
    // In an abstract name every byte counted is part of the name, so passing the full structure
    // size would address a different socket.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_size);
    const Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return Error{"socket", errno};
    for (;;) {
        if (::sendto(socket.get(), data, size, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&destination), length) >= 0) {
            return {};
        }
        if (errno != EINTR) return Error{"sendto", errno};
    }
}

int process_id() noexcept { return static_cast<int>(::getpid()); }

}  // namespace sysio
