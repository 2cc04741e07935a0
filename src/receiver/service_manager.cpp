#include "receiver/service_manager.h"

#include "receiver/text.h"
#include "sysio/handover.h"
#include "toolbox/numbers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace relay {
namespace {

// The first descriptor handed over; the ones before are the standard three.
constexpr int first_handed_fd = 3;

// A copy, which stays valid once the variable is removed.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

toolbox::Failure not_a_listener(const std::string& why) {
    return toolbox::failure("descriptor " + std::to_string(first_handed_fd) +
                            ", handed over by the service manager, is not a listening TCP "
                            "socket over IPv4" +
                            why);
}

}  // namespace

toolbox::Result<std::optional<sysio::Fd>> handed_listener() {
    const std::optional<std::string> pid = variable("LISTEN_PID");
    const std::optional<std::string> count = variable("LISTEN_FDS");
    const std::optional<int> for_pid = pid ? toolbox::parse_number<int>(*pid) : std::nullopt;
    const int fds = count ? toolbox::parse_number<int>(*count, 0).value_or(-1) : -1;
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);

    if (!pid || for_pid != sysio::process_id()) return std::optional<sysio::Fd>();
    if (fds < 0) {
        return toolbox::failure("LISTEN_FDS is '" + count.value_or("") +
                                "', not a count of descriptors handed over");
    }
    if (fds == 0) return std::optional<sysio::Fd>();
    if (fds > 1) {
        return toolbox::failure("the service manager handed over " + std::to_string(fds) +
                                " descriptors; the receiver serves one listening socket");
    }
    sysio::Fd handed(first_handed_fd);
    const sysio::ErrorOr<sysio::SocketKind> kind = sysio::socket_kind(handed.get());
    if (!kind.ok()) return not_a_listener(" (" + error_text(kind.error) + ")");
    if (kind.value.domain != AF_INET || kind.value.type != SOCK_STREAM || !kind.value.listening) {
        return not_a_listener("");
    }
    return std::optional<sysio::Fd>(std::move(handed));
}

sysio::Error notify_service_manager(std::string_view state) {
    const std::optional<std::string> socket = variable("NOTIFY_SOCKET");
    if (!socket) return {};
    return sysio::send_local_datagram(*socket, state.data(), state.size());
}

}  // namespace relay
