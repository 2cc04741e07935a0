// relay-receiver as a service needs it: a standard output that stalls,
// whose reader goes away or whose file is full, one file for both outputs
// under load, the stop by a signal, --output with SIGHUP, --timestamps. The receiver's standard
// output is a FIFO the test reads (or stops reading, or closes), /dev/full, or a log file, set up
// by the shell that starts it.
#include "receiver/receiver_harness.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace receiver_test;

// The receiver with its standard output sent to `target` by a shell.
Receiver with_output_to(const std::string& target, std::vector<std::string> args) {
    return Receiver(std::move(args), {"sh", "-c", "exec \"$0\" \"$@\" >'" + target + "'"});
}

// How many times `text` appears in `all`.
std::size_t occurrences(const std::string& all, const std::string& text) {
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
}

// A FIFO the test holds the reading end of.
class Fifo {
public:
    Fifo() : path_(dir_.path() + "/out") {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        // Open without waiting for a writer, then read as a blocking reader
        // would, by polling.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~Fifo() { close(); }
    const std::string& path() const { return path_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads until what was read holds `text` `times` times, or `limit`
    // passes.
    bool read_until(const std::string& text, std::size_t times = 1,
                    std::chrono::milliseconds limit = time_limit) {
        const auto end = Clock::now() + limit;
        while (occurrences(read_, text) < times && Clock::now() < end) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0) continue;
            char bytes[65536];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got > 0) read_.append(bytes, static_cast<std::size_t>(got));
        }
        return occurrences(read_, text) >= times;
    }
    const std::string& text() const { return read_; }

    // The port of the listening line.
    std::uint16_t port() {
        const std::string marker = "127.0.0.1:";
        if (!read_until("\n")) return 0;
        return static_cast<std::uint16_t>(
            std::stoi(read_.substr(read_.find(marker) + marker.size())));
    }

private:
    test_support::TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::string read_;
};

// A path of bytes that are no UTF-8, the longest a JSON line carries: each
// is written as U+FFFD and again in hex, so a round's line is some 40 KB.
const Bytes long_path(4096, 0xFF);

// Sends the payloads of a round with two long paths, from the `from`th on;
// the one whose acknowledgement did not come within `wait` (the receiver
// stopped reading), or -1 when the round is complete. Without `ack_last`
// the client's acknowledgement of the last payload is left for its caller
// to send: until then the receiver waits for its client with nothing of it
// unread.
int unanswered_payload(Socket& peer, std::chrono::milliseconds wait, std::size_t from = 0,
                       bool ack_last = true) {
    const Bytes length = int_bytes(static_cast<std::int32_t>(long_path.size()));
    const Bytes code = int_bytes(5);
    const Bytes* payloads[] = {&code, &length, &long_path, &length, &long_path};
    for (std::size_t i = from; i < std::size(payloads); ++i) {
        peer.send_all(*payloads[i]);
        if (peer.receive_up_to(1, wait).size() != 1) return static_cast<int>(i);
        if (ack_last || i + 1 < std::size(payloads)) peer.send_all(Bytes{ack});
    }
    return -1;
}

// One round with two long paths; false when the receiver stopped reading.
bool long_round(Socket& peer, std::chrono::milliseconds wait) {
    return unanswered_payload(peer, wait) < 0;
}

// The rest of a round whose `unanswered`th payload was sent, once the
// receiver answers it.
bool rest_of_long_round(Socket& peer, int unanswered) {
    if (peer.receive_up_to(1, time_limit).size() != 1) return false;
    peer.send_all(Bytes{ack});
    return unanswered_payload(peer, time_limit, static_cast<std::size_t>(unanswered) + 1) < 0;
}

// A receiver writing JSON lines into a FIFO that the test reads only when
// it says, under an idle limit of `idle_seconds`.
struct StalledReceiver {
    explicit StalledReceiver(const char* idle_seconds)
        : receiver(with_output_to(fifo.path(),
                                  {"--port", "0", "--json", "--idle-timeout", idle_seconds})),
          port(fifo.port()) {}
    Fifo fifo;
    Receiver receiver;
    std::uint16_t port;
};

TEST(StalledOutput, ServingGoesOnUpToTheBoundIdleLimitsFireAndAStopStopsWithinASecond) {
    StalledReceiver stalled("3");
    Receiver& receiver = stalled.receiver;
    const std::uint16_t port = stalled.port;
    ASSERT_NE(port, 0);
    // From here on nobody reads the output.
    Socket idle = connect_to(port);
    idle.send_all({1});
    const auto idle_since = Clock::now();
    Socket filler = connect_to(port);
    filler.send_all({1});
    int rounds = 0;
    while (rounds < 5000 && long_round(filler, 500ms)) ++rounds;
    // Served far past what the pipe holds, up to the queue's bound, then paused.
    EXPECT_GT(rounds, 20);
    EXPECT_LT(rounds, 5000) << "never paused: the output grows without bound";
    // The silent connection's limit fires all the same: its error line is
    // on standard error, which still flows, and its stream is closed.
    EXPECT_TRUE(closed_without_bytes(idle));
    EXPECT_GE(Clock::now() - idle_since, 2500ms);
    receiver.read_for(200ms);
    EXPECT_EQ(occurrences(receiver.err(), "nothing moved for 3 seconds (--idle-timeout)"), 1u)
        << receiver.err();
    // The paused one is not idle: it is still open, well past the limit.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(filler.next_within(0ms), Socket::Next::nothing);
    const auto asked = Clock::now();
    receiver.signal(SIGTERM);
    // The lines that cannot be written are given up, and say so by the status.
    EXPECT_EQ(receiver.exit_status(), 1);
    EXPECT_LT(Clock::now() - asked, 1s);
}

// Two connections taken before the output stalls do rounds in turn until
// one is not answered: the other (the survivor) had its round answered in
// full and waits, paused or not, for its next code; the one not answered
// is paused with bytes it sent unread. A third comes after the stall
// (while the queue is full) and sends nothing.
TEST(StalledOutput, IdleLimitsFireBeforeAndAfterTheStallAndEverySummaryIsWrittenOnceItDrains) {
    StalledReceiver stalled("1");
    Fifo& fifo = stalled.fifo;
    Receiver& receiver = stalled.receiver;
    const std::uint16_t port = stalled.port;
    ASSERT_NE(port, 0);
    // From here on nobody reads the output until it is drained below.
    Socket fillers[2] = {connect_to(port), connect_to(port)};
    for (Socket& filler : fillers) filler.send_all({1});
    int unanswered = -1;
    int paused = -1;  // the filler not answered
    auto survivor_since = Clock::now();
    // Each filler acknowledges a round's last payload as its next round
    // starts, so the survivor ends owing it: silent, with nothing unread
    // however late the receiver paused it.
    bool owes_ack[2] = {false, false};
    for (int round = 0; round < 5000 && paused < 0; ++round) {
        Socket& filler = fillers[round % 2];
        if (owes_ack[round % 2]) filler.send_all(Bytes{ack});
        unanswered = unanswered_payload(filler, 500ms, 0, false);
        owes_ack[round % 2] = unanswered < 0;
        if (unanswered < 0) {
            survivor_since = Clock::now();
        } else {
            paused = round % 2;
        }
    }
    ASSERT_GE(paused, 0) << "never paused: the output grows without bound";
    Socket& waiting = fillers[paused];
    Socket& survivor = fillers[1 - paused];
    Socket after = connect_to(port);
    const auto after_since = Clock::now();

    struct Silent {
        const char* name;
        Socket& peer;
        Clock::time_point since;
    } silent[] = {{"taken before the stall", survivor, survivor_since},
                  {"taken after the stall", after, after_since}};
    for (const Silent& each : silent) {
        SCOPED_TRACE(each.name);
        EXPECT_TRUE(closed_without_bytes(each.peer));
        const auto waited = Clock::now() - each.since;
        EXPECT_GE(waited, 900ms);
        EXPECT_LE(waited, 1600ms);
    }
    // What it sent waits in its socket: not idle, though paused past the limit.
    std::this_thread::sleep_until(survivor_since + 2500ms);
    EXPECT_EQ(waiting.next_within(0ms), Socket::Next::nothing);
    receiver.read_for(100ms);
    EXPECT_EQ(occurrences(receiver.err(), "nothing moved for 1 second (--idle-timeout)\n"), 2u)
        << receiver.err();

    // The output drains: both summaries of the closed ones come out, and the
    // paused one goes on where it stopped.
    const std::string idle_summary = "nothing moved for 1 second (--idle-timeout)\"}\n";
    EXPECT_TRUE(fifo.read_until(idle_summary, 2));
    EXPECT_TRUE(rest_of_long_round(waiting, unanswered));
    waiting.end_sending();
    EXPECT_TRUE(closed_without_bytes(waiting));
    EXPECT_TRUE(fifo.read_until("\"clean\":true,\"error\":null}\n"));
    receiver.signal(SIGTERM);
    EXPECT_TRUE(fifo.read_until("{\"event\":\"stopped\"}\n"));
    EXPECT_EQ(receiver.exit_status(), 0) << receiver.err();
    // Every summary once, none lost.
    const std::string& out = fifo.text();
    EXPECT_EQ(occurrences(out, "{\"event\":\"summary\","), 3u);
    for (const char* number : {"1", "2", "3"}) {
        EXPECT_EQ(
            occurrences(out, std::string("{\"event\":\"summary\",\"connection\":") + number + ","),
            1u)
            << "connection " << number;
    }
    EXPECT_EQ(occurrences(out, idle_summary), 2u);
}

// Past the queue's bound, the reserve holds the lines of the connections
// taken while the output stalls. Once it is full too, a new connection is
// left in the listen queue, since it could not write its summary, until
// the output drains: then it is served, and every summary comes, none lost.
// Both outputs go to the FIFO, so that each connection that idles out
// fills the reserve with its error line and its summary.
TEST(StalledOutput, AFullReserveLeavesNewConnectionsInTheListenQueueUntilTheOutputDrains) {
    Fifo fifo;
    Receiver receiver({"--port", "0", "--json", "--idle-timeout", "1"},
                      {"sh", "-c", "exec \"$0\" \"$@\" >'" + fifo.path() + "' 2>&1"});
    const std::uint16_t port = fifo.port();
    ASSERT_NE(port, 0);
    Socket filler = connect_to(port);
    filler.send_all({1});
    int connections = 1;
    bool paused = false;
    for (int round = 0; round < 5000 && !paused; ++round) paused = !long_round(filler, 500ms);
    ASSERT_TRUE(paused) << "never paused: the output grows without bound";

    // The reserve holds 4 MiB, some 300 bytes a connection: tens of
    // thousands of silent connections, taken in batches that idle out.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, rlim_t{2200}) << "the descriptor limit is too low for this test";
    const int batch = static_cast<int>(std::min<rlim_t>(4000, limit.rlim_cur - 200));
    std::optional<Socket> waiting;
    for (int round = 0; round < 10 && !waiting; ++round) {
        std::vector<Socket> silent;
        for (int i = 0; i < batch; ++i) silent.push_back(connect_to(port));
        connections += batch;
        std::this_thread::sleep_for(1500ms);
        // One more: left in the listen queue once the reserve is full.
        const long held = receiver.open_descriptors();
        Socket probe = connect_to(port);
        probe.send_all({1});
        std::this_thread::sleep_for(300ms);
        ++connections;
        if (receiver.open_descriptors() == held) waiting.emplace(std::move(probe));
    }
    ASSERT_TRUE(waiting) << "the reserve never filled";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(quiet_for(*waiting, 0ms));

    // The output drains: the waiting client is taken, last, and every
    // connection ends (each idles out) with its summary once, none lost.
    const std::string summary = "{\"event\":\"summary\",";
    EXPECT_TRUE(fifo.read_until(summary, static_cast<std::size_t>(connections), 60s))
        << occurrences(fifo.text(), summary) << " of " << connections << " summaries";
    receiver.signal(SIGTERM);
    EXPECT_TRUE(fifo.read_until("{\"event\":\"stopped\"}\n"));
    EXPECT_EQ(receiver.exit_status(), 0);
    EXPECT_EQ(occurrences(fifo.text(), summary), static_cast<std::size_t>(connections));
    EXPECT_EQ(occurrences(fifo.text(),
                          "{\"event\":\"summary\",\"connection\":" + std::to_string(connections) +
                              ",\"from\":\"127.0.0.1:" + std::to_string(waiting->port()) + "\""),
              1u);
}

// A client gone while its connection is paused (reset, or its stream
// ended) is no idle one: its socket has something to say, read once the
// output drains, and its summary then comes like any other's.
struct GoneWhilePaused {
    const char* name;
    bool reset;
    const char* error;  // its summary's error
};

class GoneWhilePausedTest : public testing::TestWithParam<GoneWhilePaused> {};

TEST_P(GoneWhilePausedTest, IsSummarisedOnceTheOutputDrains) {
    StalledReceiver stalled("1");
    Fifo& fifo = stalled.fifo;
    ASSERT_NE(stalled.port, 0);
    Socket filler = connect_to(stalled.port);
    filler.send_all({1});
    bool paused = false;
    for (int round = 0; round < 5000 && !paused; ++round) paused = !long_round(filler, 500ms);
    ASSERT_TRUE(paused) << "never paused: the output grows without bound";
    if (GetParam().reset) {
        filler.reset_on_close();
        filler.close();
    } else {
        filler.end_sending();
    }
    // Past its idle limit, paused with an end of stream or a reset waiting.
    std::this_thread::sleep_for(1500ms);
    const std::string summary = "{\"event\":\"summary\",\"connection\":1,";
    EXPECT_TRUE(fifo.read_until(summary));
    EXPECT_TRUE(fifo.read_until("\n", 1));
    stalled.receiver.signal(SIGTERM);
    EXPECT_TRUE(fifo.read_until("{\"event\":\"stopped\"}\n"));
    EXPECT_EQ(stalled.receiver.exit_status(), 0) << stalled.receiver.err();
    const std::string& out = fifo.text();
    EXPECT_EQ(occurrences(out, summary), 1u);
    const std::string line =
        out.substr(out.find(summary), out.find('\n', out.find(summary)) - out.find(summary));
    EXPECT_NE(line.find("\"clean\":false"), std::string::npos) << line;
    EXPECT_NE(line.find(GetParam().error), std::string::npos) << line;
    EXPECT_EQ(occurrences(stalled.receiver.err(), "--idle-timeout"), 0u) << stalled.receiver.err();
}

INSTANTIATE_TEST_SUITE_P(Table, GoneWhilePausedTest,
                         testing::Values(GoneWhilePaused{"reset", true, "Connection reset by peer"},
                                         GoneWhilePaused{"end_of_stream", false, "stream ended"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails: said once on standard error, then the receiver takes
// no more connections, closes the open ones and exits 1.
struct FailedOutput {
    const char* name;
    bool closed_fifo;     // else /dev/full
    const char* message;  // the failed call, as said
};

class FailedOutputTest : public testing::TestWithParam<FailedOutput> {};

TEST_P(FailedOutputTest, IsSaidOnceAndEndsTheReceiverWithStatusOne) {
    const FailedOutput& failed = GetParam();
    Fifo fifo;
    Receiver receiver =
        with_output_to(failed.closed_fifo ? fifo.path() : "/dev/full", {"--port", "0"});
    if (failed.closed_fifo) {
        const std::uint16_t port = fifo.port();
        ASSERT_NE(port, 0);
        fifo.close();  // the reader goes away, as `head -1` does
        // Its first line is the one that fails: the connection is closed.
        Socket held = connect_to(port);
        held.send_all({1});
        EXPECT_TRUE(closed_without_bytes(held));
    }
    EXPECT_EQ(receiver.exit_status(), 1);
    const std::string said = std::string("relay-receiver: error: cannot write the report: ") +
                             failed.message + "; stopping\n";
    EXPECT_EQ(occurrences(receiver.err(), said), 1u) << receiver.err();
}

INSTANTIATE_TEST_SUITE_P(Table, FailedOutputTest,
                         testing::Values(FailedOutput{"reader_gone", true, "write: Broken pipe"},
                                         FailedOutput{"full_device", false,
                                                      "write: No space left on device"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Python's JSON reader is the witness: every line that starts as an
// object is one whole object, and every other line is one of the
// receiver's own.
TEST(OneFileForBothOutputs, EveryLineIsWholeUnderLoad) {
    test_support::TempDir dir;
    const std::string log = dir.path() + "/log";
    Receiver receiver({"--port", "0", "--json"},
                      {"sh", "-c", "exec \"$0\" \"$@\" >'" + log + "' 2>&1"});
    std::uint16_t port = 0;
    for (auto end = Clock::now() + time_limit; port == 0 && Clock::now() < end;) {
        std::ifstream in(log);
        std::string first;
        if (std::getline(in, first) && first.find("127.0.0.1:") != std::string::npos) {
            port =
                static_cast<std::uint16_t>(std::stoi(first.substr(first.find("127.0.0.1:") + 10)));
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(port, 0);
    constexpr int clients = 24;
    constexpr int rounds = 8;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([port] {
            Socket peer = connect_to(port);
            peer.send_all({1});
            for (int r = 0; r < rounds; ++r) EXPECT_TRUE(long_round(peer, time_limit));
            // Then a round refused: an error line on the same file.
            send_transfer(peer, int_bytes(5));
            peer.send_all(int_bytes(-1));
            EXPECT_TRUE(closed_without_bytes(peer));
        });
    }
    for (std::thread& thread : threads) thread.join();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const test_support::ToolRun check = test_support::run_to_end(
        {"python3", "-c",
         "import json, sys\n"
         "objects = errors = 0\n"
         "for line in open(sys.argv[1], 'rb').read().decode().split('\\n')[:-1]:\n"
         "    if line.startswith('{'):\n"
         "        json.loads(line); objects += 1\n"
         "    elif line.startswith('relay-receiver: '): errors += 1\n"
         "    else: sys.exit('not a line of its own: ' + line[:80])\n"
         "print(objects, errors)\n",
         log});
    EXPECT_EQ(check.status, 0) << check.err;
    // The listening line, the rounds, a summary each and the stopped line;
    // an error line each.
    EXPECT_EQ(check.out, std::to_string(1 + clients * rounds + clients + 1) + " " +
                             std::to_string(clients) + "\n");
}

// --- The stop by a signal ---------------------------------------------------

struct Stopping {
    const char* name;
    int signal;
    bool json;
};

class StopTest : public testing::TestWithParam<Stopping> {};

// The connections still open end as stopped, the stopped line comes last,
// and a stop is no failure: status 0, and no error line.
TEST_P(StopTest, EndsTheOpenConnectionsAsStoppedWithStatusZero) {
    const Stopping& stopping = GetParam();
    std::vector<std::string> args{"--port", "0"};
    if (stopping.json) args.push_back("--json");
    Receiver receiver(args);
    std::uint16_t port = 0;
    if (stopping.json) {
        ASSERT_TRUE(receiver.wait_for_output("\"listening\"")) << receiver.out();
        const std::string& out = receiver.out();
        port = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("127.0.0.1:") + 10)));
    } else {
        port = receiver.port();
    }
    Socket idle = connect_to(port);
    idle.send_all({1});
    Socket in_a_round = connect_to(port);
    run_script(in_a_round, {raw({1}), transfer(int_bytes(5)), raw({0, 0})});
    receiver.read_for(300ms);
    receiver.signal(stopping.signal);
    EXPECT_EQ(receiver.exit_status(), 0);
    EXPECT_TRUE(closed_without_bytes(idle));
    EXPECT_TRUE(closed_without_bytes(in_a_round));
    EXPECT_EQ(receiver.err(), "");
    const std::string& out = receiver.out();
    if (stopping.json) {
        EXPECT_EQ(occurrences(out, ",\"clean\":false,\"error\":\"stopped\"}\n"), 2u) << out;
        EXPECT_EQ(out.substr(out.size() - 20), "{\"event\":\"stopped\"}\n") << out;
    } else {
        EXPECT_EQ(occurrences(out, "acknowledgements, stopped\n"), 1u) << out;
        EXPECT_EQ(occurrences(out, "client acknowledgements all 0x2A, stopped\n"), 1u) << out;
        EXPECT_EQ(out.substr(out.size() - 24), "relay-receiver: stopped\n") << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StopTest,
                         testing::Values(Stopping{"sigterm", SIGTERM, false},
                                         Stopping{"sigint_json", SIGINT, true},
                                         Stopping{"sighup_without_output", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With --once the one connection's end is the run's: stopped is not clean.
TEST(StopTest, WithOnceAStoppedConnectionIsStatusOne) {
    Receiver receiver({"--port", "0", "--once"});
    Socket peer = connect_to(receiver.port());
    peer.send_all({1});
    ASSERT_TRUE(receiver.wait_for_output("opening byte: 1")) << receiver.out();
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 1);
    EXPECT_NE(receiver.out().find("[1] summary: 0 rounds, 0 transfers, no client "
                                  "acknowledgements, stopped\n"),
              std::string::npos)
        << receiver.out();
}

// --- --output and SIGHUP: the log rotation convention ------------------------

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OutputFile, IsAppendedToAndOpenedAgainOnSighupAfterARename) {
    test_support::TempDir dir;
    const std::string log = dir.path() + "/report.log";
    {
        std::ofstream earlier(log);
        earlier << "earlier line\n";
    }
    Receiver receiver({"--port", "0", "--output", log});
    // The listening line is in the file, after what was there.
    std::uint16_t port = 0;
    for (auto end = Clock::now() + time_limit; port == 0 && Clock::now() < end;) {
        const std::string text = file_text(log);
        if (text.find("listening on 127.0.0.1:") != std::string::npos) {
            port = static_cast<std::uint16_t>(std::stoi(text.substr(text.find("127.0.0.1:") + 10)));
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(port, 0);
    EXPECT_EQ(file_text(log).rfind("earlier line\nrelay-receiver: listening on", 0), 0u);
    {
        Socket peer = connect_to(port);
        run_clean_round(peer);
    }
    const std::string rotated = log + ".1";
    ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
    // Lines made before the SIGHUP may land in either; those after it go
    // to the new file.
    receiver.read_for(300ms);
    receiver.signal(SIGHUP);
    receiver.read_for(500ms);
    {
        Socket peer = connect_to(port);
        run_clean_round(peer);
    }
    receiver.read_for(300ms);
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.exit_status(), 0);
    const std::string old_text = file_text(rotated);
    const std::string new_text = file_text(log);
    EXPECT_NE(old_text.find("[1] summary: 1 round, 5 transfers"), std::string::npos) << old_text;
    EXPECT_EQ(old_text.find("[2]"), std::string::npos) << old_text;
    EXPECT_NE(new_text.find("[2] summary: 1 round, 5 transfers"), std::string::npos) << new_text;
    EXPECT_NE(new_text.find("relay-receiver: stopped\n"), std::string::npos) << new_text;
    // Nothing of the report on standard output; the new file made 0644.
    EXPECT_EQ(receiver.out(), "");
    struct stat made {};
    ASSERT_EQ(::stat(log.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0644u);
}

// A file that cannot be opened is a setup error, said with its name.
TEST(OutputFile, ThatCannotBeOpenedIsASetupError) {
    Receiver receiver({"--port", "0", "--output", "/nonexistent/report.log"});
    EXPECT_EQ(receiver.exit_status(), 2);
    EXPECT_EQ(receiver.err(),
              "relay-receiver: /nonexistent/report.log: open: No such file or directory\n");
    EXPECT_EQ(receiver.out(), "");
}

// --- --timestamps -------------------------------------------------------------

// The time in front of each text line, and as the first member of each
// JSON object, is UTC to the millisecond, and close to the test's own
// clock, which Python reads: an independent reading of the time.
TEST(Timestamps, StartEveryTextLineAndAreEveryObjectsTime) {
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"--port", "0", "--once", "--timestamps"};
        if (json) args.push_back("--json");
        Receiver receiver(args);
        ASSERT_TRUE(receiver.wait_for_output("listening")) << receiver.out();
        const std::string& first = receiver.out();
        Socket peer = connect_to(
            static_cast<std::uint16_t>(std::stoi(first.substr(first.find("127.0.0.1:") + 10))));
        run_clean_round(peer);
        EXPECT_EQ(receiver.exit_status(), 0);
        const std::string& out = receiver.out();
        const std::regex stamped(
            json ? R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","event":.*\}\n)"
                 : R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (relay-receiver: |\[1\] ).*\n)");
        std::istringstream lines(out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_TRUE(std::regex_match(line + "\n", stamped)) << line;
        }
        EXPECT_EQ(count, json ? 3 : 5) << out;
        const test_support::ToolRun check = test_support::run_to_end(
            {"python3", "-c",
             "import datetime, sys\n"
             "stamp = sys.argv[1][sys.argv[1].find('20'):][:24]\n"
             "then = datetime.datetime.strptime(stamp, '%Y-%m-%dT%H:%M:%S.%fZ')\n"
             "now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)\n"
             "sys.exit(0 if abs((now - then).total_seconds()) < 30 else 'far: ' + stamp)\n",
             out.substr(0, out.find('\n'))});
        EXPECT_EQ(check.status, 0) << check.err;
    }
}

}  // namespace
