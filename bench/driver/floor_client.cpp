// The floor for a pathrelay run: the same bytes on the stream, in the same
// lock step, from the smallest program that can make them. No log, no
// datagram sockets, no resolver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool send_all(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, next, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        next += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool transfer(int fd, const void* data, size_t size) {
    char ack;
    const char mine = 0x2A;
    return send_all(fd, data, size) && recv(fd, &ack, 1, 0) == 1 && send_all(fd, &mine, 1);
}

}  // namespace

int main() {
    const char first[] = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
    const char second[] = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";
    const int code = 5;
    const int first_length = static_cast<int>(std::strlen(first));
    const int second_length = static_cast<int>(std::strlen(second));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(7010);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::perror("connect");
        return 1;
    }
    const char opening = 1;
    bool ok = send_all(fd, &opening, 1);
    for (int round = 0; ok && round < 5; ++round) {
        ok = transfer(fd, &code, sizeof code) && transfer(fd, &first_length, sizeof first_length) &&
             transfer(fd, first, first_length) &&
             transfer(fd, &second_length, sizeof second_length) &&
             transfer(fd, second, second_length);
    }
    close(fd);
    return ok ? 0 : 1;
}
