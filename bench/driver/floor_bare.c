/* The bare floor of a pathrelay run: the stream and its exchange alone. No
 * log, no host lookup, no datagram sockets. */
#include "floor_exchange.h"

#include <netinet/in.h>

int main(void) {
    const struct in_addr loopback = {htonl(INADDR_LOOPBACK)};
    const int fd = floor_connect((const char*)&loopback);
    return fd < 0 || floor_report(fd, NULL) != 0;
}
