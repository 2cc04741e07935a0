// Echoes the datagrams clients send, beside the stream connections.
#pragma once

#include "endpoint.h"
#include "error.h"
#include "fd.h"

#include <cstdint>
#include <thread>

namespace relay {

// Takes datagrams on a UDP socket of its own and sends each back to the
// sender's host at the client's datagram port: a client receives datagrams
// on its own bound socket, not on the one it sends from. Runs on its own
// thread, since the stream side blocks in every read.
class DatagramEcho {
public:
    DatagramEcho() = default;
    DatagramEcho(const DatagramEcho&) = delete;
    DatagramEcho& operator=(const DatagramEcho&) = delete;
    // Stops the receiver as a whole and waits for the echo to end.
    ~DatagramEcho();

    bool start(const Endpoint& at, std::uint16_t client_port, sysio::Error& error);

private:
    void run();

    sysio::Fd socket_;
    std::uint16_t client_port_ = 0;
    std::thread thread_;
};

}  // namespace relay
