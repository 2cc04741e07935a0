// A report server written with Peer: takes one pathrelay connection on
// 127.0.0.1:7010 and prints each round's code and paths.
#include <pathrelay/peer.h>

#include <cstdio>

int main() {
    const int listener = listen_for_clients("127.0.0.1", 7010);
    if (listener < 0) return std::perror("listen"), 1;
    std::printf("listening\n");
    std::fflush(stdout);
    Peer peer(accept_client(listener));
    peer.set_idle_limit(30000);
    if (peer.recv_opening_byte() < 0) return 1;

    int code;
    // A round starts with its code; the client ends by closing instead.
    while (peer.recv_ints(&code, 1) == 1) {
        std::printf("code %d", code);
        for (int path = 0; path < 2; ++path) {
            int length;
            char text[4096];
            if (peer.recv_ints(&length, 1) != 1 || length < 0 || length >= int(sizeof text) ||
                peer.recv_bytes(text, length) != length) {
                return 1;
            }
            std::printf(", %.*s", length, text);
        }
        std::printf("\n");
    }
    const PeerError& end = peer.last_error();
    // Closed by the client where a round would start: the run is complete.
    return end.cause == PeerError::Cause::closed_by_client && end.bytes_moved == 0 ? 0 : 1;
}
