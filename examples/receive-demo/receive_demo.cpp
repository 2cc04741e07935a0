// receive-demo: the receiving side of Client, tried against the reference
// receiver on this machine:
//
//   relay-receiver --once --send-ints 1,2,3 --send-doubles 1.5,-2.25
//                  --send-string hello --echo-datagrams &
//   receive-demo
//
// It takes the three transfers the receiver sends, then sends one datagram
// and takes the receiver's echo of it.
#include <pathrelay/client.h>
#include "sysio/standard_descriptors.h"

#include <cstdio>

namespace {

// About a megabyte: static storage keeps it off the stack.
Client* connect_client() {
    static Client client(7010, 7022, "127.0.0.1", 1);
    return &client;
}

}  // namespace

int main() {
    if (sysio::ensure_standard_descriptors("receive-demo")) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Client& client = *connect_client();

    int ints[3];
    double doubles[2];
    char text[64];
    client.recv_ints(ints, 3);
    client.recv_doubles(doubles, 2);
    client.recv_string(text, sizeof text, '\n');

    char ping[] = {'p', 'i', 'n', 'g'};
    char echo[16];
    client.send_datagram(ping, sizeof ping);
    const int echoed = client.recv_datagram(echo, sizeof echo);

    client.closesocket();
    return client.stream_lost() || echoed != sizeof ping ? 1 : 0;
}
