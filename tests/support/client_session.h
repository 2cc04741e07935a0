// A Client connected to a TestPeer, for tests of the client's operations.
#pragma once

#include <pathrelay/client.h>
#include "support/test_peer.h"

#include <future>
#include <memory>
#include <utility>

namespace test_support {

struct ClientSession {
    // Connects a Client to a fresh peer and takes the opening byte. The
    // datagram port 0 lets the system choose, so sessions never collide.
    explicit ClientSession(int opening_flag = 1, int datagram_port = 0)
        : client(std::make_unique<Client>(peer.port(), datagram_port, "127.0.0.1", opening_flag)) {
        peer.accept();
        opening_byte = peer.read_exact(1).at(0);
    }

    TestPeer peer;
    std::unique_ptr<Client> client;  // about a megabyte: kept off the stack
    std::uint8_t opening_byte = 0;
};

// Runs a blocking client operation on its own thread while the test plays
// the server.
template <typename Operation>
auto in_background(Operation&& operation) {
    return std::async(std::launch::async, std::forward<Operation>(operation));
}

}  // namespace test_support
