/* The byte exchange of a pathrelay run, from the least code that makes it:
 * the floors of the driver benchmark. C with the C library alone, so that
 * a floor loads no more than the program it is measured against. */
#ifndef FLOOR_EXCHANGE_H
#define FLOOR_EXCHANGE_H

#include <stdio.h>

enum { floor_stream_port = 7010, floor_datagram_port = 7022 };

/* A stream socket with TCP_NODELAY, connected to 127.0.0.1 at
 * floor_stream_port; -1 after an error line labelled "connect new_fd". */
int floor_connect(const char* address);

/* The opening byte 1, then five rounds of the code 5 and the two paths,
 * each path after its length, every transfer acknowledged in lock step.
 * With `log` the run writes pathrelay's log lines there, as pathrelay
 * writes them; with NULL it writes none. 0 when the exchange was complete. */
int floor_report(int fd, FILE* log);

#endif
