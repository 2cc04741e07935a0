/* The floor of a pathrelay run with the work the program must do besides
 * the exchange: its log on line-buffered standard output (101 lines), the
 * lookup of its host, and its two datagram sockets, one bound to
 * floor_datagram_port; with none of its code. */
#include "floor_exchange.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
    static const char host[] = "127.0.0.1";
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Server: opening socket to %s on port = %d, datagrams on port = %d\n", host,
           floor_stream_port, floor_datagram_port);
    const struct hostent* entry = gethostbyname(host);
    if (entry == NULL || entry->h_addrtype != AF_INET) {
        fprintf(stderr, "gethostbyname: %s\n", hstrerror(h_errno));
        return 1;
    }
    const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int datagram_sends = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (datagrams < 0 || datagram_sends < 0) {
        perror("datagram socket");
        return 1;
    }
    const int fd = floor_connect(entry->h_addr_list[0]);
    if (fd < 0) return 1;
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(floor_datagram_port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(datagrams, (const struct sockaddr*)&any, sizeof any) != 0) {
        perror("bind datagram socket");
        return 1;
    }
    const int status = floor_report(fd, stdout);
    close(datagrams);
    close(datagram_sends);
    return status != 0;
}
