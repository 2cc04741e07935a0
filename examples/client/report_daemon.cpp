// report_daemon.cpp: one report round, tried again while the server is down or stalls.
#include <pathrelay/client.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// About a megabyte: static storage, and a new Client in it for each attempt.
std::optional<Client> client;

bool report_round() {
    int code = 5;
    client->send_ints(&code, 1);
    const char* paths[] = {"/var/log/app.log", "/var/log/app.log.1"};
    for (const char* path : paths) {
        int length = static_cast<int>(std::strlen(path));
        client->send_ints(&length, 1);
        client->send_string(path);
    }
    return !client->stream_lost();
}

const char* describe(const ClientError& error) {
    switch (error.cause) {
        case ClientError::Cause::closed_by_server:
            return "closed by the server";
        case ClientError::Cause::system:
            return std::strerror(error.number);
        default:
            return "see the error line";
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it happens, through a pipe too
    const Client::Options options{
        .timeout_ms = 500,    // no wait for the server lasts longer
        .log_file = nullptr,  // no progress lines; error lines stay on standard error
    };
    for (int attempt = 1; attempt <= 20; ++attempt) {
        client.emplace(options);  // closes the last attempt's sockets first
        if (!client->last_error() && report_round()) {
            client->closesocket();
            std::printf("reported on attempt %d\n", attempt);
            return 0;
        }
        const ClientError& error = client->last_error();
        std::printf("attempt %d: %s: %s\n", attempt, error.step, describe(error));
        usleep(200 * 1000);
    }
    return 1;
}
