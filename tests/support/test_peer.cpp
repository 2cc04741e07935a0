#include "test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0) fail("poll");
    return ready > 0;
}

}  // namespace

TestPeer::TestPeer(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) fail("socket");
    // A fixed port may still hold the last test's connection in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) fail("bind");
    if (::listen(listener_, 4) < 0) fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        fail("getsockname");
    }
    port_ = ntohs(address.sin_port);
}

TestPeer::~TestPeer() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
}

void TestPeer::accept() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) fail("accept");
}

Bytes TestPeer::read_exact(std::size_t size) {
    Bytes bytes(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(connection_, bytes.data() + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("recv");
        if (n == 0) {
            ADD_FAILURE() << "stream ended after " << got << " of " << size << " bytes";
            bytes.resize(got);
            return bytes;
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool TestPeer::quiet_for(std::chrono::milliseconds wait) {
    return !readable_within(connection_, wait);
}

bool TestPeer::closed_by_client(std::chrono::milliseconds wait) {
    if (!readable_within(connection_, wait)) return false;
    char byte;
    return ::recv(connection_, &byte, 1, MSG_PEEK) == 0;
}

void TestPeer::write(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("send");
        sent += static_cast<std::size_t>(n);
    }
}

void TestPeer::write(const std::string& text) { write(Bytes(text.begin(), text.end())); }

void TestPeer::close_connection(bool reset) {
    if (connection_ < 0) return;
    if (reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    ::close(connection_);
    connection_ = -1;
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
