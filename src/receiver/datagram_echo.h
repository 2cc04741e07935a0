// Echoes the datagrams clients send, beside the stream connections.
#pragma once

#include "receiver/echo_limiter.h"
#include "receiver/endpoint.h"
#include "receiver/report.h"
#include "sysio/error.h"
#include "sysio/fd.h"
#include "sysio/stop_signal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

    // Each echo goes to the sender's host at `client_port`, never back to
    // `at` itself, and each sender's host gets at most `rate`; `json` picks
    // the report's form, whose lines go to `report`. It runs until `stop` is
    // requested.
    sysio::Error start(const Endpoint& at, std::uint16_t client_port, EchoRate rate, bool json,
                       Report& report, sysio::Stop& stop);

private:
    void run();
    void answer(const unsigned char* datagram, std::size_t size, const sockaddr_in& sender);
    void report_held_back();

    sysio::Fd socket_;
    Endpoint own_;
    std::uint16_t client_port_ = 0;
    bool json_ = false;
    std::optional<EchoLimiter> limiter_;
    Report* report_ = nullptr;
    sysio::Stop* stop_ = nullptr;
    std::thread thread_;
};

}  // namespace relay
