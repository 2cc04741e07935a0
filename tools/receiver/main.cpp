// relay-receiver: the reference receiving server for pathrelay clients.
#include "connection.h"
#include "datagram_echo.h"
#include "io.h"
#include "options.h"
#include "standard_descriptors.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

int setup_failure(const relay::io::SysError& error) {
    std::fprintf(stderr, "relay-receiver: %s\n", error.text().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!sysio::ensure_standard_descriptors()) {
        std::fputs(
            "relay-receiver: cannot open /dev/null in place of a closed standard descriptor\n",
            stderr);
        return 1;
    }
    using namespace relay;
    // Line by line: report lines keep their order with the error lines when
    // both go to one file, and show up at once through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    std::string problem;
    switch (parse_options(argc, argv, options, problem)) {
        case Parsed::help:
            std::fputs(usage_text, stdout);
            return 0;
        case Parsed::error:
            std::fprintf(stderr, "relay-receiver: %s\nTry 'relay-receiver --help'.\n",
                         problem.c_str());
            return 2;
        case Parsed::run:
            break;
    }

    io::SysError error;
    if (!io::install_stop_signal(error)) return setup_failure(error);
    io::Fd listener = io::listen_stream(options.listen, error);
    if (!listener) return setup_failure(error);
    io::Endpoint bound = io::local_endpoint(listener.get(), error);
    if (error) return setup_failure(error);

    // Datagrams come to the UDP port with the number of the stream port.
    std::optional<DatagramEcho> echo;
    if (options.echo_datagrams) {
        echo.emplace();
        if (!echo->start(bound, options.datagram_port, error)) return setup_failure(error);
        std::printf("relay-receiver: echoing datagrams from UDP %s to port %u of their sender\n",
                    bound.text().c_str(), options.datagram_port);
    }
    // Last, once everything is ready: whoever starts the receiver waits for it.
    std::printf("relay-receiver: listening on %s\n", bound.text().c_str());

    bool all_clean = true;
    while (io::wait_readable(listener.get(), io::stop_fd(), error)) {
        io::Endpoint peer;
        io::Fd connection = io::accept_stream(listener.get(), peer, error);
        if (!connection) {
            std::fprintf(stderr, "relay-receiver: error: %s\n", error.text().c_str());
            error = {};
            continue;
        }
        io::set_active_connection(connection.get());
        all_clean = serve_connection(connection.get(), peer, options) && all_clean;
        io::set_active_connection(-1);
        if (options.once) break;
    }
    if (error) return setup_failure(error);
    if (io::stop_requested()) std::printf("relay-receiver: stopped\n");
    return all_clean ? 0 : 1;
}
