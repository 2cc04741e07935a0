/*
 * Plays the server for a test, one connection at a time: accept must come before the reads, writes
 * and waits, which use the current connection. Errors in listening, accepting, waiting, reading
 * and writing are thrown, while a stream that ends early is recorded as a test failure and the
 * test goes on.
 */
#include "support/test_peer.h"

#include <gtest/gtest.h>

#include "sysio/sockets.h"
#include "sysio/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace test_support {

namespace {

[[noreturn]] void fail(const sysio::Error& error) {
    throw std::runtime_error(std::string(error.call) + ": " + std::strerror(error.number));
}

bool readable_within(int fd, std::chrono::milliseconds wait) {
    const auto waited =
        sysio::wait_readable(fd, sysio::Deadline::after(static_cast<int>(wait.count())));
    if (!waited.ok()) fail(waited.error);
    return waited.value == sysio::Wait::ready;
}

}  // namespace

TestPeer::TestPeer(int port) {
    // SO_REUSEADDR: a fixed port may still hold the last test's connection
    // in TIME_WAIT.
    for (int attempt = 0;; ++attempt) {
        auto listening =
            sysio::listen_stream(sysio::ipv4(INADDR_LOOPBACK, static_cast<std::uint16_t>(port)), 4);
        if (!listening.ok()) fail(listening.error);
        listener_ = std::move(listening.value);
        const auto address = sysio::local_address(listener_.get());
        if (!address.ok()) fail(address.error);
        port_ = ntohs(address.value.sin_port);
        if (port != 0) return;
        // With port 0 the same number must be free for TCP and UDP, so the datagram socket tries
        // the one the listener got. The old listener is replaced only after the next has its port,
        // so a retry gets another number; attempts 0 to 20 make at most 21 tries.
        auto bound = sysio::bind_datagram(address.value);
        datagram_socket_ = std::move(bound.value);
        if (bound.ok()) return;
        // Another socket has that number for UDP: another port.
        if (bound.error.number != EADDRINUSE || attempt == 20) fail(bound.error);
    }
}

TestPeer::~TestPeer() = default;

void TestPeer::accept() {
    connection_.reset();
    auto accepted = sysio::accept_stream(listener_.get());
    if (!accepted.ok()) fail(accepted.error);
    connection_ = std::move(accepted.value.connection);
}

Bytes TestPeer::read_exact(std::size_t size) {
    Bytes bytes(size);
    const sysio::Transfer read = sysio::read_exact(connection_.get(), bytes.data(), size);
    if (read.failed()) fail(read.error);
    if (read.ended()) {
        // This does not stop the test, so callers must expect a shorter result, as take_transfer
        // does.
        ADD_FAILURE() << "stream ended after " << read.moved << " of " << size << " bytes";
        bytes.resize(read.moved);
    }
    return bytes;
}

bool TestPeer::quiet_for(std::chrono::milliseconds wait) {
    return !readable_within(connection_.get(), wait);
}

bool TestPeer::closed_by_client(std::chrono::milliseconds wait) {
    if (!readable_within(connection_.get(), wait)) return false;
    char byte;
    // Readable means a byte or the end; peeking tells them apart and leaves a byte for the next
    // read.
    return sysio::peek_once(connection_.get(), &byte, 1).ended();
}

void TestPeer::write(const Bytes& bytes) {
    const sysio::Transfer sent = sysio::send_all(connection_.get(), bytes.data(), bytes.size());
    if (sent.failed()) fail(sent.error);
}

void TestPeer::write(const std::string& text) { write(Bytes(text.begin(), text.end())); }

void TestPeer::close_connection(bool reset) {
    if (!connection_) return;
    // Must precede the reset below, since the option acts when the descriptor is closed.
    if (reset) (void)sysio::set_abort_on_close(connection_.get());
    connection_.reset();
}

TestPeer::Received TestPeer::take_transfer(std::size_t size, std::uint8_t ack) {
    Received received;
    received.payload = read_exact(size);
    write(Bytes{ack});
    const Bytes client_ack = read_exact(1);
    // A stream that ended gives 0, the same as a client that really sent 0.
    received.client_ack = client_ack.empty() ? 0 : client_ack[0];
    return received;
}

}  // namespace test_support
