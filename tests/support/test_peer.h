// A scripted server for client tests: listens on an ephemeral loopback port,
// accepts one connection and lets the test read and write raw bytes.
#pragma once

#include "support/sockets.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace test_support {

class TestPeer {
public:
    // Listens on 127.0.0.1 at `port`; 0 lets the system choose, and then a
    // port whose number is free for UDP too: a UDP socket bound there holds
    // it (take_datagram_socket) for the tests that play the server's host,
    // so that no other socket, the client's own included, takes it first.
    explicit TestPeer(int port = 0);

    int port() const { return port_; }
    // The UDP socket at 127.0.0.1 and the port's number (none for a port
    // given by the caller); it can be taken once.
    Socket take_datagram_socket() { return std::move(datagram_socket_); }

    // Accepts the next connection; the listener stays open.
    void accept();
    // Reads exactly `size` bytes; fails the test if the stream ends first.
    Bytes read_exact(std::size_t size);
    // True when no byte arrives within `wait`; the stream is left as it was.
    bool quiet_for(std::chrono::milliseconds wait);
    // True when the client has closed the stream (the next read gives 0).
    bool closed_by_client(std::chrono::milliseconds wait);
    void write(const Bytes& bytes);
    void write(const std::string& text);
    // Ends the connection: an orderly close, or a reset when `reset` is set.
    void close_connection(bool reset = false);

    // The sender's side of one acknowledged client send: reads `size`
    // payload bytes, answers with `ack`, then reads the client's byte.
    struct Received {
        Bytes payload;
        std::uint8_t client_ack;
    };
    Received take_transfer(std::size_t size, std::uint8_t ack = 0x2A);

private:
    Socket listener_;
    Socket connection_;
    Socket datagram_socket_;
    int port_ = 0;
};

}  // namespace test_support
