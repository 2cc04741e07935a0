#include "load.h"

#include "fail.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace receiver_bench {
namespace {

constexpr unsigned char acknowledgement_byte = 0x2A;
constexpr unsigned char opening_byte = 1;
// How long the runs open at the end of a window may take to end.
constexpr auto grace = std::chrono::seconds(10);
constexpr auto stalled_grace = std::chrono::milliseconds(500);

// The transfers of a pathrelay run, as the client sends them: five rounds
// of a code and two paths, each path after its length.
std::vector<std::string> report_transfers() {
    static const std::string first =
        "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
    static const std::string second =
        "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";
    auto int_text = [](std::int32_t value) {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    std::vector<std::string> transfers;
    for (int round = 0; round < 5; ++round) {
        for (const std::string& part :
             {int_text(5), int_text(static_cast<std::int32_t>(first.size())), first,
              int_text(static_cast<std::int32_t>(second.size())), second}) {
            transfers.push_back(part);
        }
    }
    return transfers;
}

struct Client {
    int fd = -1;
    bool connecting = false;
    std::size_t transfer = 0;  // the transfer whose answer is awaited
    Clock::time_point began;
};

// One thread's clients and their loop.
class Loop {
public:
    Loop(const Load& load, int clients, Clock::time_point start)
        : load_(load), clients_(clients), end_(start + load.length) {}

    std::vector<double> run() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) fail_system("epoll_create1");
        for (Client& client : clients_) begin(client);
        epoll_event events[256];
        const auto last = end_ + (load_.server_may_stall ? stalled_grace : grace);
        while (open_ > 0) {
            const int ready = ::epoll_wait(epoll_, events, 256, 50);
            if (ready < 0 && errno != EINTR) fail_system("epoll_wait");
            for (int i = 0; i < ready; ++i) step(*static_cast<Client*>(events[i].data.ptr));
            if (Clock::now() > last) {
                if (!load_.server_may_stall) fail("runs still open 10 s after the window");
                for (Client& client : clients_) drop(client);
            }
        }
        ::close(epoll_);
        return std::move(run_ms_);
    }

private:
    void begin(Client& client) {
        client.began = Clock::now();
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0) fail_system("socket");
        const int on = 1;
        if (::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            fail_system("TCP_NODELAY");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(load_.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            fail_system("connect");
        }
        client.connecting = true;
        client.transfer = 0;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.ptr = &client;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, client.fd, &event) != 0) fail_system("epoll_ctl");
        ++open_;
    }

    bool send_all(Client& client, const void* data, std::size_t size) {
        return ::send(client.fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }

    void step(Client& client) {
        if (client.fd < 0) return;  // dropped earlier in this batch of events
        if (client.connecting) return connected(client);
        unsigned char answer[8];
        const ssize_t got = ::read(client.fd, answer, sizeof answer);
        if (got < 0 && errno == EAGAIN) return;
        if (got != 1 || answer[0] != acknowledgement_byte) {
            return broken(client, "the server's acknowledgement did not come");
        }
        if (!send_all(client, &acknowledgement_byte, 1)) return broken(client, "send");
        if (++client.transfer < transfers_.size()) {
            const std::string& next = transfers_[client.transfer];
            if (!send_all(client, next.data(), next.size())) broken(client, "send");
            return;
        }
        ::close(client.fd);
        client.fd = -1;
        --open_;
        const auto ended = Clock::now();
        if (ended <= end_) {
            run_ms_.push_back(
                std::chrono::duration<double, std::milli>(ended - client.began).count());
            begin(client);
        }
    }

    void connected(Client& client) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            errno = error;
            return broken(client, "connect");
        }
        client.connecting = false;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &client;
        if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &event) != 0) fail_system("epoll_ctl");
        const std::string& first = transfers_[0];
        if (!send_all(client, &opening_byte, 1) || !send_all(client, first.data(), first.size())) {
            broken(client, "send");
        }
    }

    // A run that cannot go on: the end of the benchmark, unless the server
    // may stall (and then close what it could not serve).
    void broken(Client& client, const char* what) {
        if (!load_.server_may_stall) fail(std::string("a report run failed: ") + what);
        drop(client);
    }

    void drop(Client& client) {
        if (client.fd < 0) return;
        ::close(client.fd);
        client.fd = -1;
        --open_;
    }

    const Load& load_;
    const std::vector<std::string> transfers_ = report_transfers();
    std::vector<Client> clients_;
    Clock::time_point end_;
    int epoll_ = -1;
    int open_ = 0;
    std::vector<double> run_ms_;
};

}  // namespace

Window drive(const Load& load) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Half the cores drive the clients, the servers' loops have the rest:
    // with fewer, the floor server's rate is the clients' limit.
    const int threads = std::min(load.clients, std::max(1, cores / 2));
    std::vector<std::vector<double>> run_ms(threads);
    std::vector<std::thread> running;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i) {
        const int clients = load.clients / threads + (i < load.clients % threads ? 1 : 0);
        running.emplace_back([&, i, clients] { run_ms[i] = Loop(load, clients, start).run(); });
    }
    for (std::thread& thread : running) thread.join();
    Window window;
    window.seconds = std::chrono::duration<double>(load.length).count();
    for (const auto& some : run_ms)
        window.run_ms.insert(window.run_ms.end(), some.begin(), some.end());
    return window;
}

double p99(std::vector<double> run_ms) {
    if (run_ms.empty()) return 0;
    const std::size_t at = std::min(run_ms.size() - 1, run_ms.size() * 99 / 100);
    std::nth_element(run_ms.begin(), run_ms.begin() + static_cast<std::ptrdiff_t>(at),
                     run_ms.end());
    return run_ms[at];
}

}  // namespace receiver_bench
