// relay-receiver: the reference receiving server for pathrelay clients.
#include "pathrelay_version.h"
#include "receiver/datagram_echo.h"
#include "receiver/endpoint.h"
#include "receiver/options.h"
#include "receiver/report.h"
#include "receiver/server.h"
#include "receiver/service_manager.h"
#include "receiver/text.h"
#include "sysio/signals.h"
#include "sysio/sockets.h"
#include "sysio/standard_descriptors.h"
#include "sysio/stop_signal.h"

#include <sys/socket.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

// How long the lines still queued at the end may take to be written: a
// stop ends the process within a second, whatever the output does, with
// room to spare for the connections' last lines and a busy machine.
constexpr int last_lines_ms = 700;

// Says what failed and how the receiver ends; the lines go first.
int ending(relay::Report& report, int status) {
    if (!report.finish(last_lines_ms) || report.failed()) return 1;
    return status;
}

int setup_failure(relay::Report& report, const sysio::Error& error) {
    report.error("relay-receiver: " + relay::error_text(error));
    return ending(report, 2);
}

// A manager that is not told would wait for the receiver in vain: said, and
// serving goes on.
void tell_service_manager(relay::Report& report, const std::string& state) {
    if (const sysio::Error error = relay::notify_service_manager(state)) {
        report.error("relay-receiver: error: NOTIFY_SOCKET: " + relay::error_text(error));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (sysio::ensure_standard_descriptors("relay-receiver")) return 1;
    using namespace relay;

    Options options;
    const toolbox::Result<toolbox::Request> request = parse_options(argc, argv, options);
    if (!request) return toolbox::report_usage_error(program, request.error());
    switch (*request) {
        case toolbox::Request::help:
            return toolbox::write_answer(program, usage_text);
        case toolbox::Request::version:
            return toolbox::write_answer(program, "relay-receiver " PATHRELAY_VERSION "\n");
        case toolbox::Request::list_options:
            return toolbox::write_answer(program, option_list());
        case toolbox::Request::run:
            break;
    }

    // A reader that goes away is a failed write, said and acted on, not
    // the end of the process.
    sysio::Error error = sysio::ignore_broken_pipe();
    // SIGHUP opens the --output file again, as log rotation expects;
    // without one it stops the receiver as SIGTERM does.
    sysio::Stop stop;
    sysio::SignalCounter hangups;
    if (!error) error = stop.open();
    if (!error) error = stop.route({SIGINT, SIGTERM});
    if (!error) error = options.output.empty() ? stop.route({SIGHUP}) : hangups.route(SIGHUP);
    Report report(options, stop, hangups);
    if (!error) error = report.start();
    if (error) {
        // Only the --output file is opened here.
        const std::string file =
            std::string(error.call) == "open" ? options.output + ": " : std::string();
        std::fprintf(stderr, "relay-receiver: %s%s\n", file.c_str(), error_text(error).c_str());
        return 2;
    }
    // A socket the service manager listens on for the receiver is served as
    // it is, whatever --listen and --port say.
    toolbox::Result<std::optional<sysio::Fd>> handed = handed_listener();
    if (!handed) {
        report.error("relay-receiver: " + handed.error());
        return ending(report, 2);
    }
    sysio::ErrorOr<sysio::Fd> listening =
        *handed ? sysio::ErrorOr<sysio::Fd>(std::move(**handed))
                : sysio::listen_stream(options.listen.to_sockaddr(), SOMAXCONN);
    if (!listening.ok()) return setup_failure(report, listening.error);
    const sysio::Fd listener = std::move(listening.value);
    const sysio::ErrorOr<sockaddr_in> bound_address = sysio::local_address(listener.get());
    if (!bound_address.ok()) return setup_failure(report, bound_address.error);
    const Endpoint bound = Endpoint::from_sockaddr(bound_address.value);

    // Datagrams come to the UDP port with the number of the stream port.
    std::optional<DatagramEcho> echo;
    if (options.echo_datagrams) {
        // A port the system chose may turn out to be the datagram port.
        if (bound.port == options.datagram_port) {
            report.error(
                "relay-receiver: --echo-datagrams would echo to itself: the datagram "
                "port " +
                std::to_string(options.datagram_port) + " is the listening port");
            return ending(report, 2);
        }
        echo.emplace();
        if (const sysio::Error failed = echo->start(bound, options.datagram_port, options.echo_rate,
                                                    options.json, report, stop)) {
            return setup_failure(report, failed);
        }
        if (!options.json) {
            report.line("relay-receiver: echoing datagrams from UDP " + bound.text() + " to port " +
                        std::to_string(options.datagram_port) + " of their sender");
        }
    }
    const int most_connections = connections_allowed(options, report);
    // Last, once everything is ready: whoever starts the receiver waits for it.
    if (options.json) {
        report.line("{\"event\":\"listening\",\"address\":\"" + bound.text() + "\"}");
    } else {
        report.line("relay-receiver: listening on " + bound.text());
    }
    tell_service_manager(report, "READY=1\nSTATUS=listening on " + bound.text());

    const sysio::ErrorOr<bool> all_clean =
        serve_connections(listener.get(), options, most_connections, report, stop);
    tell_service_manager(report, "STOPPING=1");
    if (!all_clean.ok()) return setup_failure(report, all_clean.error);
    if (stop.requested() && !report.failed()) {
        report.line(options.json ? "{\"event\":\"stopped\"}" : "relay-receiver: stopped");
    }
    // A server's clients may fail as they like; with --once the one
    // connection's end is the run's, as scripts expect.
    return ending(report, options.once && !all_clean.value ? 1 : 0);
}
