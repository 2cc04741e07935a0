// The floor for a pathrelay run: the same bytes on the stream, in the same
// lock step, from the smallest program that can make them. No log, no
// datagram sockets, no resolver.
#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool transfer(int fd, const void* data, size_t size) {
    char ack;
    const char mine = 0x2A;
    return sysio::send_all(fd, data, size).complete() &&
           sysio::read_exact(fd, &ack, 1).complete() && sysio::send_all(fd, &mine, 1).complete();
}

}  // namespace

int main() {
    const char first[] = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
    const char second[] = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";
    const int code = 5;
    const int first_length = static_cast<int>(std::strlen(first));
    const int second_length = static_cast<int>(std::strlen(second));

    auto opened = sysio::open_socket(SOCK_STREAM);
    sysio::Error error = opened.error;
    const sysio::Fd connection = std::move(opened.value);
    if (!error) error = sysio::set_no_delay(connection.get());
    if (!error) error = sysio::connect_stream(connection.get(), sysio::ipv4(INADDR_LOOPBACK, 7010));
    if (error) {
        std::fprintf(stderr, "%s: %s\n", error.call, std::strerror(error.number));
        return 1;
    }
    const int fd = connection.get();
    const char opening = 1;
    bool ok = sysio::send_all(fd, &opening, 1).complete();
    for (int round = 0; ok && round < 5; ++round) {
        ok = transfer(fd, &code, sizeof code) && transfer(fd, &first_length, sizeof first_length) &&
             transfer(fd, first, first_length) &&
             transfer(fd, &second_length, sizeof second_length) &&
             transfer(fd, second, second_length);
    }
    return ok ? 0 : 1;
}
