// relay-receiver: the reference receiving server for pathrelay clients.
#include "pathrelay_version.h"
#include "receiver/datagram_echo.h"
#include "receiver/endpoint.h"
#include "receiver/options.h"
#include "receiver/report.h"
#include "receiver/server.h"
#include "receiver/text.h"
#include "sysio/sockets.h"
#include "sysio/standard_descriptors.h"
#include "sysio/stop_signal.h"

#include <sys/socket.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

int setup_failure(const sysio::Error& error) {
    std::fprintf(stderr, "relay-receiver: %s\n", relay::error_text(error).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (sysio::ensure_standard_descriptors("relay-receiver")) return 1;
    using namespace relay;
    // Line by line: report lines keep their order with the error lines when
    // both go to one file, and show up at once through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    const toolbox::Result<toolbox::Request> request = parse_options(argc, argv, options);
    if (!request) return toolbox::report_usage_error(program, request.error());
    switch (*request) {
        case toolbox::Request::help:
            std::fputs(usage_text, stdout);
            return 0;
        case toolbox::Request::version:
            std::puts("relay-receiver " PATHRELAY_VERSION);
            return 0;
        case toolbox::Request::run:
            break;
    }

    sysio::Error error = sysio::install_stop_signal();
    if (error) return setup_failure(error);
    sysio::ErrorOr<sysio::Fd> listening =
        sysio::listen_stream(options.listen.to_sockaddr(), SOMAXCONN);
    if (!listening.ok()) return setup_failure(listening.error);
    const sysio::Fd listener = std::move(listening.value);
    const sysio::ErrorOr<sockaddr_in> bound_address = sysio::local_address(listener.get());
    if (!bound_address.ok()) return setup_failure(bound_address.error);
    const Endpoint bound = Endpoint::from_sockaddr(bound_address.value);

    // Datagrams come to the UDP port with the number of the stream port.
    std::optional<DatagramEcho> echo;
    if (options.echo_datagrams) {
        // A port the system chose may turn out to be the datagram port.
        if (bound.port == options.datagram_port) {
            std::fprintf(stderr,
                         "relay-receiver: --echo-datagrams would echo to itself: the datagram "
                         "port %u is the listening port\n",
                         options.datagram_port);
            return 2;
        }
        echo.emplace();
        if (!echo->start(bound, options.datagram_port, options.json, error)) {
            return setup_failure(error);
        }
        if (!options.json) {
            std::printf(
                "relay-receiver: echoing datagrams from UDP %s to port %u of their sender\n",
                bound.text().c_str(), options.datagram_port);
        }
    }
    Report report;
    const int most_connections = connections_allowed(options, report);
    // Last, once everything is ready: whoever starts the receiver waits for it.
    if (options.json) {
        std::printf("{\"event\":\"listening\",\"address\":\"%s\"}\n", bound.text().c_str());
    } else {
        std::printf("relay-receiver: listening on %s\n", bound.text().c_str());
    }

    bool all_clean = true;
    if (!serve_connections(listener.get(), options, most_connections, report, all_clean, error)) {
        return setup_failure(error);
    }
    if (sysio::stop_requested()) {
        std::puts(options.json ? "{\"event\":\"stopped\"}" : "relay-receiver: stopped");
    }
    return all_clean ? 0 : 1;
}
