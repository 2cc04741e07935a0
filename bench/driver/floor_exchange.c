/*
 * Plays the sending side of a fixed conversation over one blocking TCP socket. The caller passes
 * the descriptor from floor_connect to floor_report, which closes it once the whole exchange has
 * succeeded. A failure at any depth comes back as a nonzero result and ends the exchange at once.
 * The log changes only what is printed, not the bytes sent.
 */
#include "floor_exchange.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char first_path[] = "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
static const char second_path[] = "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";

static int send_all(int fd, const void* data, size_t size) {
    const char* at = data;
    while (size > 0) {
        /* The kernel may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a peer
           that has gone would kill the process with SIGPIPE instead of giving -1. */
        const ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        at += sent;
        size -= (size_t)sent;
    }
    return 0;
}

static int recv_byte(int fd) {
    char byte;
    for (;;) {
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got == 1) return 0;
        if (got < 0 && errno == EINTR) continue;
        /* An orderly close by the peer (0 bytes) counts as failure too; the byte's value is not
           checked. */
        return -1;
    }
}

static void log_line(FILE* log, const char* line) {
    if (log != NULL) fputs(line, log);
}

/* The sender's side of one transfer: the payload, its log line, the peer's
 * byte, then our own. */
static int transfer(int fd, const void* data, size_t size, FILE* log, const char* line) {
    static const char mine = 0x2A;
    if (send_all(fd, data, size) != 0) return -1;
    log_line(log, line);
    log_line(log, "Waiting for ack...\n");
    if (recv_byte(fd) != 0) return -1;
    log_line(log, "Ack recieved.\n");
    log_line(log, "Sending ack...\n");
    return send_all(fd, &mine, 1);
}

int floor_connect(const char* address) {
    struct sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(floor_stream_port);
    /* The address is four raw bytes in network order, not text. */
    memcpy(&server.sin_addr, address, sizeof server.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        connect(fd, (const struct sockaddr*)&server, sizeof server) != 0) {
        perror("connect new_fd");
        return -1;
    }
    return fd;
}

/* Each path's transfers with the lines pathrelay writes for them: its length
 * (after the text that leaves the line open) and its characters. */
static int send_path(int fd, FILE* log, const char* name, const char* path) {
    const int length = (int)strlen(path);
    char length_line[64] = "";
    char path_line[160] = "";
    /* Without a log the formatting is skipped, and log_line ignores the empty strings. The longest
       path line, for 64 characters, takes 102 of the 160 bytes. */
    if (log != NULL) {
        snprintf(length_line, sizeof length_line, "strlen(%s)=%d Server: sending 1 ints - %d \n",
                 name, length, length);
        snprintf(path_line, sizeof path_line, "Server: sending string '%s' , strlen=%d\n", path,
                 length);
    }
    return transfer(fd, &length, sizeof length, log, length_line) != 0 ||
           transfer(fd, path, (size_t)length, log, path_line) != 0;
}

int floor_report(int fd, FILE* log) {
    static const char opening = 1;
    static const int code = 5;
    if (send_all(fd, &opening, 1) != 0) return -1;
    /* Five rounds of five transfers, each logging four lines, make 100 lines. */
    for (int round = 0; round < 5; ++round) {
        if (transfer(fd, &code, sizeof code, log, "Server: sending 1 ints - 5 \n") != 0 ||
            send_path(fd, log, "stardata", first_path) != 0 ||
            send_path(fd, log, "stardata2", second_path) != 0) {
            return -1;
        }
    }
    return close(fd);
}
