/* The floor of relay-receiver under many clients: a server that does the
 * server's side of the report exchange as relay-receiver does it by default
 * (no --send transfers, no byte reversal) and nothing else. No output, no
 * idle limit, no allocation per transfer.
 *
 *   bench-receiver-floor [PORT]
 *
 * Listens on 127.0.0.1:PORT (0, the default, lets the system choose), says
 * "listening on 127.0.0.1:PORT" on standard output, then serves until it is
 * killed. One thread per core, each with its own listening socket on the
 * port (SO_REUSEPORT, so the kernel spreads the connections) and its own
 * epoll loop; a connection's state is a few words, and the thread's one
 * buffer takes every read.
 *
 * The exchange: the opening byte (0 or 1); then rounds of five transfers,
 * a code, a path length, the path, a length and a path, each closed by our
 * byte 0x2A and then the client's; the client ends by closing where a round
 * would start. A broken exchange (an opening byte above 1, a length out of
 * range, an early end) closes the connection. */
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { max_path_length = 1 << 20, read_buffer_size = 64 * 1024, events_at_once = 256 };

static const unsigned char acknowledgement_byte = 0x2A;

/* Where a connection stands: the opening byte, then the payload of
 * transfer `item` of its round (0 code, 1 length, 2 path, 3 length,
 * 4 path), then the client's acknowledgement of it. */
enum phase { opening_byte, payload, client_ack };

struct connection {
    int fd;
    enum phase phase;
    int item;
    uint32_t need; /* the payload's bytes */
    uint32_t have;
    unsigned char word[4]; /* an int payload as it arrives */
};

struct loop {
    int listener;
    int epoll;
    unsigned char buffer[read_buffer_size];
};

static void fail(const char* what) {
    fprintf(stderr, "bench-receiver-floor: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void end(struct loop* loop, struct connection* c) {
    epoll_ctl(loop->epoll, EPOLL_CTL_DEL, c->fd, NULL);
    close(c->fd);
    free(c);
}

static void start_payload(struct connection* c, int item, uint32_t need) {
    c->phase = payload;
    c->item = item;
    c->need = need;
    c->have = 0;
}

/* The payload is all here: our byte goes out (the client, in lock step, has
 * read every earlier one, so the send buffer has room). Returns 0 when the
 * exchange cannot go on. */
static int payload_complete(struct connection* c) {
    if (c->item == 1 || c->item == 3) {
        int32_t length;
        memcpy(&length, c->word, sizeof length);
        if (length < 0 || length > max_path_length) return 0;
        c->need = (uint32_t)length; /* kept for the path that follows */
    }
    if (send(c->fd, &acknowledgement_byte, 1, MSG_NOSIGNAL) != 1) return 0;
    c->phase = client_ack;
    return 1;
}

/* Takes `size` bytes that arrived; returns 0 when the exchange is broken. */
static int take(struct connection* c, const unsigned char* bytes, size_t size) {
    while (size > 0 || (c->phase == payload && c->have == c->need)) {
        switch (c->phase) {
            case opening_byte:
                if (bytes[0] > 1) return 0;
                ++bytes, --size;
                start_payload(c, 0, 4);
                break;
            case payload: {
                size_t part = c->need - c->have;
                if (part > size) part = size;
                if (c->item != 2 && c->item != 4) memcpy(c->word + c->have, bytes, part);
                c->have += (uint32_t)part;
                bytes += part, size -= part;
                if (c->have == c->need && !payload_complete(c)) return 0;
                break;
            }
            case client_ack: {
                ++bytes, --size;
                const int next = (c->item + 1) % 5;
                start_payload(c, next, next == 2 || next == 4 ? c->need : 4);
                break;
            }
        }
    }
    return 1;
}

static void serve(struct loop* loop, struct connection* c) {
    const ssize_t got = read(c->fd, loop->buffer, sizeof loop->buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    /* The end of the stream, clean where a round would start or not: the
     * floor says nothing either way. */
    if (got <= 0 || !take(c, loop->buffer, (size_t)got)) end(loop, c);
}

static void accept_all(struct loop* loop) {
    for (;;) {
        const int fd = accept4(loop->listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; /* EAGAIN, or out of descriptors: the next event retries */
        }
        const int on = 1;
        struct connection* c = calloc(1, sizeof *c);
        struct epoll_event event = {.events = EPOLLIN, .data.ptr = c};
        if (c == NULL || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
            epoll_ctl(loop->epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            free(c);
            close(fd);
            continue;
        }
        c->fd = fd;
        c->phase = opening_byte;
    }
}

static void* run_loop(void* argument) {
    struct loop* loop = argument;
    struct epoll_event events[events_at_once];
    for (;;) {
        const int ready = epoll_wait(loop->epoll, events, events_at_once, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("epoll_wait");
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == NULL) {
                accept_all(loop);
            } else {
                serve(loop, events[i].data.ptr);
            }
        }
    }
    return NULL;
}

/* A listening socket on 127.0.0.1:*port that shares the port with the
 * other loops'; *port 0 takes one the system chooses and says which. */
static int listen_on(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    struct sockaddr_in address = {
        .sin_family = AF_INET, .sin_port = htons(*port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    if (fd < 0) fail("socket");
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) fail("SO_REUSEPORT");
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) fail("bind");
    if (listen(fd, SOMAXCONN) != 0) fail("listen");
    if (getsockname(fd, (struct sockaddr*)&address, &length) != 0) fail("getsockname");
    *port = ntohs(address.sin_port);
    return fd;
}

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && strspn(argv[1], "0123456789") != strlen(argv[1]))) {
        fprintf(stderr, "usage: bench-receiver-floor [PORT]\n");
        return 2;
    }
    uint16_t port = argc == 2 ? (uint16_t)atoi(argv[1]) : 0;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1) cores = 1;
    signal(SIGPIPE, SIG_IGN);
    pthread_t thread;
    for (long i = 0; i < cores; ++i) {
        struct loop* loop = malloc(sizeof *loop);
        if (loop == NULL) fail("malloc");
        loop->listener = listen_on(&port);
        loop->epoll = epoll_create1(EPOLL_CLOEXEC);
        struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
        if (loop->epoll < 0 || epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->listener, &event) != 0)
            fail("epoll");
        const int refused = pthread_create(&thread, NULL, run_loop, loop);
        if (refused != 0) {
            errno = refused;
            fail("pthread_create");
        }
    }
    printf("listening on 127.0.0.1:%u\n", (unsigned)port);
    if (fflush(stdout) != 0) fail("standard output");
    for (;;) pause();
}
