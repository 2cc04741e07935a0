// relay-receiver under the loads a server meets: many clients trickling
// bytes while a real pathrelay run is served, and a soak of connections
// that end every way a connection can, after which the process holds what
// it held before. Each test runs in a network namespace of its own, so the
// receiver listens on its usual port and pathrelay needs no options.
#include "receiver/receiver_harness.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace receiver_test;

// Raises this process's descriptor limit to what `needed` asks; the test
// fails when the hard limit does not allow it.
void allow_descriptors(long needed) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(static_cast<long>(limit.rlim_max), needed) << "the hard descriptor limit is too low";
    if (static_cast<long>(limit.rlim_cur) < needed) {
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
}

// What the kernel says the receiver holds.
struct Held {
    long descriptors = 0;
    long threads = 0;
    long resident_kb = 0;
};

Held held_by(pid_t pid) {
    Held held;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (DIR* dir = ::opendir((proc + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++held.descriptors;
        }
        ::closedir(dir);
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "Threads:") fields >> held.threads;
        if (name == "VmRSS:") fields >> held.resident_kb;
    }
    return held;
}

// A client that announces a path of 1 MiB and sends it a byte at a time.
Socket start_trickle(std::uint16_t port) {
    Socket peer = connect_to(port);
    run_script(peer, {raw({1}), transfer(int_bytes(5)), transfer(int_bytes(1 << 20))});
    peer.send_all({'/'});
    return peer;
}

TEST(SlowClients, ARealClientIsServedAtOnceWhileAThousandTrickleAndTheirTransfersTimeOut) {
    constexpr int trickling = 1000;
    allow_descriptors(trickling + 100);
    Receiver receiver({"--transfer-timeout", "3"});
    const std::uint16_t port = receiver.port();
    std::vector<Socket> crowd;
    for (int i = 0; i < trickling; ++i) crowd.push_back(start_trickle(port));
    const auto trickles_began = Clock::now();
    // They keep trickling, a byte each every 200 ms, while pathrelay runs.
    std::atomic<bool> trickle{true};
    std::thread trickler([&] {
        while (trickle.load()) {
            for (Socket& peer : crowd) {
                if (peer) (void)::send(peer.fd(), "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto start = Clock::now();
    test_support::ChildProcess client({PATHRELAY});
    const auto ending = client.wait(time_limit);
    const auto took = Clock::now() - start;
    EXPECT_EQ(ending.exit_code, 0) << client.err();
    EXPECT_LT(took, 1s);
    ASSERT_TRUE(receiver.wait_for_output("5 rounds, 25 transfers")) << receiver.err();
    // However they trickle, their transfers end at the limit: each stream
    // is closed, and each error line names the step.
    const std::string timed_out =
        "round 1, first path: transfer not complete within 3 seconds (--transfer-timeout)\n";
    for (auto end = Clock::now() + 10s;
         std::count_if(receiver.err().begin(), receiver.err().end(),
                       [](char c) { return c == '\n'; }) < trickling &&
         Clock::now() < end;) {
        receiver.read_for(100ms);
    }
    trickle.store(false);
    trickler.join();
    EXPECT_GE(Clock::now() - trickles_began, 3s);
    std::size_t said = 0;
    for (auto at = receiver.err().find(timed_out); at != std::string::npos;
         at = receiver.err().find(timed_out, at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, static_cast<std::size_t>(trickling)) << receiver.err().substr(0, 2000);
    int closed = 0;
    for (Socket& peer : crowd) {
        const Socket::Next next = peer.next_within(1s);
        // What it trickled is not read, so the close may come as a reset.
        if (next == Socket::Next::end || next == Socket::Next::reset) ++closed;
    }
    EXPECT_EQ(closed, trickling);
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
}

// How a soak's connection ends.
enum class Way { clean_round, reset_in_a_round, half_closed, trickle_then_close, silent_reset };

void run_one(std::uint16_t port, Way way) {
    Socket peer = connect_to(port);
    switch (way) {
        case Way::clean_round:
            run_clean_round(peer);
            return;
        case Way::reset_in_a_round:
            run_script(peer, {raw({1}), transfer(int_bytes(5)), transfer(int_bytes(64))});
            peer.send_all(text_bytes(first_path.substr(0, 10)));
            peer.reset_on_close();
            return;
        case Way::half_closed:
            peer.send_all({1});
            peer.end_sending();
            EXPECT_TRUE(closed_without_bytes(peer));
            return;
        case Way::trickle_then_close:
            run_script(peer, {raw({1}), raw({5, 0})});
            return;
        case Way::silent_reset:
            peer.reset_on_close();
            return;
    }
}

// Connections in bursts, of every way; true when the receiver wrote a
// summary for each.
bool burst(Receiver& receiver, std::uint16_t port, int connections, int& summaries) {
    std::vector<std::thread> threads;
    constexpr int per_thread = 50;
    for (int first = 0; first < connections; first += per_thread) {
        threads.emplace_back([port, first] {
            for (int i = first; i < first + per_thread; ++i) run_one(port, static_cast<Way>(i % 5));
        });
    }
    for (std::thread& thread : threads) thread.join();
    summaries += connections;
    return receiver.wait_for_output("summary: ", summaries);
}

TEST(Soak, TenThousandConnectionsEndingEveryWayLeaveNothingBehind) {
    allow_descriptors(2000);
    Receiver receiver({});
    const std::uint16_t port = receiver.port();
    int summaries = 0;
    // A first burst brings every loop and pool to its working size.
    ASSERT_TRUE(burst(receiver, port, 500, summaries));
    const Held before = held_by(receiver.pid());
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(burst(receiver, port, 500, summaries)) << "burst " << round;
    }
    const Held after = held_by(receiver.pid());
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    // Back where it was, give or take what the allocator (and a sanitizer's
    // runtime) keeps.
    EXPECT_LE(after.resident_kb, before.resident_kb + RESIDENT_SLACK_KB)
        << "before " << before.resident_kb << " kB, after " << after.resident_kb << " kB";
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string& out = receiver.out();
    // The listening and stopped lines, and for every five connections, one
    // of each way: 4 lines for the clean round (from, opening byte, round,
    // summary), 3 for each that sent its opening byte, 2 for the silent one.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 10500 / 5 * (4 + 3 + 3 + 3 + 2) + 1)
        << "a line lost or split";
}

}  // namespace
