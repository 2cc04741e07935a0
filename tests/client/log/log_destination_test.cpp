// Where the progress lines go: standard output, another stream, or nowhere.
//
// One session runs every kind of operation against a scripted peer; run with
// the log on standard output, on a file and on nullptr, it must put the same
// bytes on the wire each time, and the file must hold exactly what standard
// output got. Lines longer than the area they are made in go out in pieces
// that join into the per-element printf line.
#include "support/client_session.h"
#include "support/element_bytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::ClientSession;
using test_support::in_background;
using test_support::local_port;
using test_support::memory_of;
using test_support::Socket;

namespace {

// A temporary file for the log, read back whole.
class LogFile {
public:
    LogFile() : file_(std::tmpfile()) { EXPECT_NE(file_, nullptr) << std::strerror(errno); }
    ~LogFile() { std::fclose(file_); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::FILE* file() const { return file_; }

    // What has reached the file itself, without flushing the stream.
    std::string written() const {
        std::string text;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fileno(file_), chunk, sizeof chunk, at);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

    std::string contents() const {
        std::fflush(file_);
        return written();
    }

private:
    std::FILE* file_;
};

// The next datagram's bytes, or none within a second.
Bytes next_datagram(Socket& socket) {
    const auto datagram = socket.receive_datagram(1s);
    return datagram ? datagram->bytes : Bytes{};
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Every kind of operation once, with values of every kind of text; returns
// everything the client put on the stream and in its datagram.
Bytes run_session(ClientSession& session, std::FILE* log_file, bool set_log_file) {
    Client& client = *session.client;
    if (set_log_file) client.log_file = log_file;
    // The UDP socket of the server's host, at the stream port's number.
    Socket server_datagrams = session.peer.take_datagram_socket();
    const std::vector<int> ints{1, -2, INT_MIN, INT_MAX};
    const std::vector<float> floats{1.5f, -0.0f, static_cast<float>(-nan), 3.4e38f};
    const std::vector<double> doubles{2.0, -1234.5678, 1e300, -inf};
    const std::vector<char> bytes{0, '\xFF', 7};
    std::vector<int> received_ints(2);
    std::vector<float> received_floats(2);
    std::vector<double> received_doubles(2);
    std::vector<char> received_bytes(3);
    char text[16];
    char datagram[8];

    auto client_side = in_background([&] {
        client.send_ints(ints.data(), 4);
        client.send_floats(floats.data(), 4);
        client.send_doubles(doubles.data(), 4);
        client.send_bytes(bytes.data(), 3);
        client.send_string("abc");
        client.recv_ints(received_ints.data(), 2);
        client.recv_floats(received_floats.data(), 2);
        client.recv_doubles(received_doubles.data(), 2);
        client.recv_bytes(received_bytes.data(), 3);
        client.recv_string(text, sizeof text, '\n');
        client.send_datagram(bytes.data(), 3);
        client.recv_datagram(datagram, sizeof datagram);
    });

    Bytes wire;
    const auto append = [&](const Bytes& more) {
        wire.insert(wire.end(), more.begin(), more.end());
    };
    for (const std::size_t size : {16u, 16u, 32u, 3u, 3u}) {
        const auto received = session.peer.take_transfer(size, 0x06);
        append(received.payload);
        wire.push_back(received.client_ack);
    }
    // The server's side of the receives: its data, the client's byte, its own.
    const std::vector<Bytes> server_data{
        memory_of(std::vector<int>{-7, 0}), memory_of(std::vector<float>{0.1f, -1e-40f}),
        memory_of(std::vector<double>{nan, 5e-324}), Bytes{255, 0, 128}, Bytes{'h', 'i', '\n'}};
    for (const Bytes& data : server_data) {
        session.peer.write(data);
        append(session.peer.read_exact(1));
        session.peer.write(Bytes{0x06});
    }
    append(next_datagram(server_datagrams));
    server_datagrams.send_to(local_port(client.datagram_socket), Bytes{9, 200});
    client_side.get();
    return wire;
}

TEST(LogDestinationTest, FileGetsWhatStandardOutputGotAndNullptrGetsNothing) {
    ClientSession on_stdout;
    testing::internal::CaptureStdout();
    const Bytes wire = run_session(on_stdout, stdout, false);
    const std::string standard_output = testing::internal::GetCapturedStdout();
    ASSERT_NE(standard_output, "");

    ClientSession on_file;
    LogFile log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_session(on_file, log.file(), true), wire);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.contents(), standard_output);

    ClientSession nowhere;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_session(nowhere, nullptr, true), wire);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// With the log line-buffered, as pathrelay's standard output is, a send's
// line and "Waiting for ack..." have reached the file while the client waits
// for the server's byte.
TEST(LogDestinationTest, LineIsOutBeforeTheAcknowledgementWait) {
    ClientSession session;
    LogFile log;
    ASSERT_EQ(std::setvbuf(log.file(), nullptr, _IOLBF, 0), 0);
    session.client->log_file = log.file();
    const std::vector<int> values{1, -2};
    auto done = in_background([&] { session.client->send_ints(values.data(), 2); });
    session.peer.read_exact(8);
    EXPECT_TRUE(session.peer.quiet_for(100ms));
    EXPECT_EQ(log.written(), "Server: sending 2 ints - 1 -2 \nWaiting for ack...\n");
    session.peer.write(Bytes{0x2A});
    session.peer.read_exact(1);
    done.get();
    EXPECT_EQ(
        log.contents(),
        "Server: sending 2 ints - 1 -2 \nWaiting for ack...\nAck recieved.\nSending ack...\n");
}

// The line printf would have written, one call per element.
template <typename T, typename Printed>
std::string printf_line(const char* header, int count, const std::vector<T>& values,
                        const char* conversion, Printed printed) {
    std::string line;
    char text[512];
    line.append(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, header, count)));
    for (const T& value : values) {
        line.append(text, static_cast<std::size_t>(
                              std::snprintf(text, sizeof text, conversion, printed(value))));
    }
    return line + "\n";
}

// Lines far longer than the area they are made in: 600,000 bytes sent (over
// 2 MB of text), 64,000 doubles of random bits received, and a datagram of
// 3,000 bytes, whose line is made in a smaller area of its own.
TEST(LogDestinationTest, LongLinesJoinIntoThePrintfLine) {
    ClientSession session;
    LogFile log;
    session.client->log_file = log.file();
    std::uint64_t state = 12345;
    const auto next_bits = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state;
    };

    std::vector<char> bytes(600000);
    for (char& b : bytes) b = static_cast<char>(next_bits() >> 56);
    const auto as_unsigned = [](char b) { return static_cast<unsigned char>(b); };
    auto sent = in_background([&] { session.client->send_bytes(bytes.data(), 600000); });
    session.peer.take_transfer(bytes.size());
    sent.get();
    const std::string exchange_after_send = "Waiting for ack...\nAck recieved.\nSending ack...\n";
    EXPECT_EQ(log.contents(),
              printf_line("Server: sending %d bytes - ", 600000, bytes, "%d ", as_unsigned) +
                  exchange_after_send);

    std::vector<double> doubles(64000);
    for (double& d : doubles) {
        const std::uint64_t bits = next_bits();
        std::memcpy(&d, &bits, sizeof d);
    }
    std::vector<double> received(doubles.size());
    auto receive =
        in_background([&] { return session.client->recv_doubles(received.data(), 64000); });
    session.peer.write(memory_of(doubles));
    session.peer.read_exact(1);
    session.peer.write(Bytes{0x2A});
    EXPECT_EQ(receive.get(), 64000);
    const auto same = [](double d) { return d; };
    const std::string after_receive =
        printf_line("Server: received %d doubles - ", 64000, doubles, "%e ", same) +
        "Sending ack...\nWaiting for ack...\nAck recieved.\n";
    EXPECT_EQ(log.contents().substr(log.contents().size() - after_receive.size()), after_receive);

    Socket server_datagrams = session.peer.take_datagram_socket();
    const std::vector<char> datagram(bytes.begin(), bytes.begin() + 3000);
    const std::size_t before = log.contents().size();
    session.client->send_datagram(datagram.data(), 3000);
    EXPECT_EQ(next_datagram(server_datagrams).size(), 3000u);
    EXPECT_EQ(log.contents().substr(before), printf_line("Server: sending datagram of %d bytes - ",
                                                         3000, datagram, "%d ", as_unsigned));
}

}  // namespace
