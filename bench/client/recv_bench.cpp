// The typed receives over loopback, against a peer that sends each transfer
// at once and keeps the acknowledgement exchange: recv_doubles of 64,000
// doubles and recv_bytes of 512,000 bytes, beside the floor of a plain recv
// loop moving the same bytes with the same exchange, and beside the log
// lines alone printed to /dev/null. The client's standard output goes to
// /dev/null, as a run with its output thrown away would; the report is
// written to the standard output the program was started with.
#include "sockets.h"
#include "stream.h"

#include <pathrelay/client.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int transfer_bytes = 512000;
constexpr int double_count = transfer_bytes / 8;
constexpr int chunk_limit = 64000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench-client-recv: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void fail(const char* what, const sysio::Error& error) {
    errno = error.number;
    fail(what);
}

bool send_all(int fd, const char* data, std::size_t size) {
    return sysio::send_all(fd, data, size).complete();
}

bool recv_byte(int fd) {
    char byte;
    return sysio::read_exact(fd, &byte, 1).complete();
}

// The server's side of receives by the client: the payload at once, then the
// client's byte, then its own; again until the client goes.
class Peer {
public:
    explicit Peer(std::vector<char> payload) : payload_(std::move(payload)) {
        sysio::Error error;
        listener_ = sysio::listen_stream(sysio::ipv4(INADDR_LOOPBACK, 0), 1, error);
        sockaddr_in address;
        if (!error) error = sysio::local_address(listener_.get(), address);
        if (error) fail("listen", error);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() { thread_.join(); }

    int port() const { return port_; }

private:
    void serve() {
        sockaddr_in client;
        sysio::Error error;
        const sysio::Fd connection = sysio::accept_stream(listener_.get(), client, error);
        if (!connection) fail("accept", error);
        const int fd = connection.get();
        const char ack = 0x2A;
        // The opening byte, then transfers until the client closes.
        if (recv_byte(fd)) {
            while (send_all(fd, payload_.data(), payload_.size()) && recv_byte(fd) &&
                   send_all(fd, &ack, 1)) {
            }
        }
    }

    std::vector<char> payload_;
    sysio::Fd listener_;
    int port_ = 0;
    std::thread thread_;
};

std::vector<char> doubles_payload() {
    std::vector<double> values(double_count);
    for (int i = 0; i < double_count; ++i) values[i] = i * 0.25 - 1000.0;
    std::vector<char> bytes(transfer_bytes);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<char> bytes_payload() {
    std::vector<char> bytes(transfer_bytes);
    for (int i = 0; i < transfer_bytes; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

template <typename Receive>
void client_receive(benchmark::State& state, std::vector<char> payload, Receive receive) {
    Peer peer(std::move(payload));
    {
        auto client = std::make_unique<Client>(peer.port(), 0, "127.0.0.1", 1);
        for (auto _ : state) {
            if (!receive(*client)) {
                state.SkipWithError("short receive");
                break;
            }
        }
    }
    std::fflush(stdout);
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

void BM_recv_doubles(benchmark::State& state) {
    std::vector<double> values(double_count);
    client_receive(state, doubles_payload(), [&](Client& client) {
        return client.recv_doubles(values.data(), double_count) == double_count;
    });
}

void BM_recv_bytes(benchmark::State& state) {
    std::vector<char> values(transfer_bytes);
    client_receive(state, bytes_payload(), [&](Client& client) {
        return client.recv_bytes(values.data(), transfer_bytes) == transfer_bytes;
    });
}

// The floor: the same bytes in reads of at most 64,000 into one area, and
// the same two acknowledgement bytes, with no copy, placing or log.
void BM_plain_recv_loop(benchmark::State& state) {
    Peer peer(bytes_payload());
    sysio::Error error;
    const sysio::Fd connection = sysio::open_socket(SOCK_STREAM, error);
    if (!error) {
        error = sysio::connect_stream(
            connection.get(),
            sysio::ipv4(INADDR_LOOPBACK, static_cast<std::uint16_t>(peer.port())));
    }
    if (!error) error = sysio::set_no_delay(connection.get());
    if (error) fail("connect", error);
    const int fd = connection.get();
    std::vector<char> area(chunk_limit);
    const char byte = 1;
    send_all(fd, &byte, 1);
    for (auto _ : state) {
        int gathered = 0;
        while (gathered < transfer_bytes) {
            const sysio::Transfer read = sysio::read_once(
                fd, area.data(),
                static_cast<std::size_t>(std::min(chunk_limit, transfer_bytes - gathered)));
            if (!read.complete()) fail("recv", read.error);
            gathered += static_cast<int>(read.moved);
        }
        benchmark::DoNotOptimize(area.data());
        if (!send_all(fd, &byte, 1) || !recv_byte(fd)) fail("exchange");
    }
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

// The log lines of one receive alone, printed the same way to /dev/null.
void print_exchange() {
    std::printf("Sending ack...\n");
    std::printf("Waiting for ack...\n");
    std::printf("Ack recieved.\n");
}

void BM_log_doubles(benchmark::State& state) {
    std::vector<double> values(double_count);
    std::memcpy(values.data(), doubles_payload().data(), transfer_bytes);
    for (auto _ : state) {
        std::printf("Server: received %d doubles - ", double_count);
        for (int i = 0; i < double_count; ++i) std::printf("%e ", values[i]);
        std::printf("\n");
        print_exchange();
    }
    std::fflush(stdout);
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

void BM_log_bytes(benchmark::State& state) {
    const std::vector<char> values = bytes_payload();
    for (auto _ : state) {
        std::printf("Server: received %d bytes - ", transfer_bytes);
        for (int i = 0; i < transfer_bytes; ++i) {
            std::printf("%d ", static_cast<unsigned char>(values[i]));
        }
        std::printf("\n");
        print_exchange();
    }
    std::fflush(stdout);
    state.SetBytesProcessed(state.iterations() * transfer_bytes);
}

BENCHMARK(BM_plain_recv_loop)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_recv_doubles)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_log_doubles)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_recv_bytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_log_bytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The report keeps the standard output the program got; the client's
    // log goes to /dev/null.
    const int report_fd = ::dup(STDOUT_FILENO);
    FILE* report_file = report_fd < 0 ? nullptr : ::fdopen(report_fd, "w");
    if (report_file == nullptr) fail("dup stdout");
    __gnu_cxx::stdio_filebuf<char> report_buffer(report_file, std::ios::out);
    std::ostream report(&report_buffer);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("freopen");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report.flush();
    return 0;
}
