#include "support/test_peer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>

namespace test_support {

TestPeer::TestPeer(int port) {
    for (int attempt = 0;; ++attempt) {
        listener_ = listen_on("127.0.0.1", port);
        port_ = listener_.port();
        if (port != 0) return;
        try {
            datagram_socket_ = bind_socket(SOCK_DGRAM, "127.0.0.1", port_);
            return;
        } catch (const SocketError& error) {
            // Another socket has that number for UDP: another port.
            if (error.number() != EADDRINUSE || attempt == 20) throw;
        }
    }
}

void TestPeer::accept() {
    connection_.close();
    connection_ = listener_.accept();
}

Bytes TestPeer::read_exact(std::size_t size) {
    Bytes bytes = connection_.receive_up_to(size);
    if (bytes.size() < size) {
        ADD_FAILURE() << "stream ended after " << bytes.size() << " of " << size << " bytes";
    }
    return bytes;
}

bool TestPeer::quiet_for(std::chrono::milliseconds wait) {
    return !connection_.readable_within(wait);
}

bool TestPeer::closed_by_client(std::chrono::milliseconds wait) {
    return connection_.next_within(wait) == Socket::Next::end;
}

void TestPeer::write(const Bytes& bytes) { connection_.send_all(bytes); }

void TestPeer::write(const std::string& text) { write(Bytes(text.begin(), text.end())); }

void TestPeer::close_connection(bool reset) {
    if (!connection_) return;
    if (reset) connection_.reset_on_close();
    connection_.close();
}

TestPeer::Received TestPeer::take_transfer(std::size_t size, std::uint8_t ack) {
    Received received;
    received.payload = read_exact(size);
    write(Bytes{ack});
    const Bytes client_ack = read_exact(1);
    received.client_ack = client_ack.empty() ? 0 : client_ack[0];
    return received;
}

}  // namespace test_support
