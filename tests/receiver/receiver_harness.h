// What the receiver's tests share: the receiver as a process, and a
// scripted raw-socket client.
#pragma once

#include "support/child_process.h"
#include "support/sockets.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace receiver_test {

using test_support::bind_socket;
using test_support::Bytes;
using test_support::connect_to;
using test_support::Socket;
using test_support::wire_bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto time_limit = std::chrono::seconds(10);
constexpr unsigned char ack = 0x2A;

inline const std::string first_path =
    "/shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg";
inline const std::string second_path =
    "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg";

inline Bytes int_bytes(std::int32_t value, bool swap = false) {
    return wire_bytes(std::vector<std::int32_t>{value}, swap);
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes prefix(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

// The receiver process, its standard output and error read through pipes.
class Receiver {
public:
    explicit Receiver(std::vector<std::string> args, std::vector<std::string> launcher = {})
        : argv_(with_program(std::move(args), std::move(launcher))) {
        process_.emplace(argv_);
    }

    // Waits for standard output to hold `text` `times` times.
    bool wait_for_output(const std::string& text, int times = 1) {
        return process_->wait_for_output(text, times, time_limit);
    }

    // The port from the listening line, in text or JSON.
    std::uint16_t port() {
        // With --port 0 the system picks the stream port, and the datagram
        // socket takes the same number, which another test's UDP socket may
        // hold: then the receiver says so and ends, and is started again.
        for (int start = 1; start < 8 && !wait_for_output("listening") &&
                            err().find("Address already in use") != std::string::npos;
             ++start) {
            process_.reset();
            process_.emplace(argv_);
        }
        // Both forms say "listening" before the address.
        const bool json = wait_for_output("listening") &&
                          out().find("{\"event\":\"listening\"") != std::string::npos;
        const std::string marker = json ? "\"address\":\"127.0.0.1:" : "listening on 127.0.0.1:";
        if (!wait_for_output(marker) || !wait_for_output("\n", 1 + lines_before(marker))) {
            ADD_FAILURE() << "no listening line in: " << out();
            return 0;
        }
        const std::string& text = out();
        return static_cast<std::uint16_t>(
            std::stoi(text.substr(text.find(marker) + marker.size())));
    }

    void signal(int number) { process_->signal(number); }
    pid_t pid() const { return process_->pid(); }
    // The descriptors it holds, as the kernel says.
    long open_descriptors() const {
        const std::string fds = "/proc/" + std::to_string(pid()) + "/fd";
        return static_cast<long>(std::distance(std::filesystem::directory_iterator(fds),
                                               std::filesystem::directory_iterator()));
    }

    // Reads both outputs for `wait`, whatever comes.
    void read_for(std::chrono::milliseconds wait) {
        process_->wait_for_output(std::string(1, '\0'), 1, wait);
    }

    // Reads the rest of both outputs and returns the exit status; -1 when the
    // process was ended by a signal or had to be killed.
    int exit_status() {
        const auto ending = process_->wait(time_limit);
        if (ending.timed_out) ADD_FAILURE() << "receiver did not end";
        return ending.exit_code;
    }

    const std::string& out() const { return process_->out(); }
    const std::string& err() const { return process_->err(); }

private:
    // `launcher`: a command that runs the receiver, such as prlimit.
    static std::vector<std::string> with_program(std::vector<std::string> args,
                                                 std::vector<std::string> launcher) {
        args.insert(args.begin(), RELAY_RECEIVER);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        return args;
    }

    int lines_before(const std::string& text) const {
        const std::string& all = out();
        auto at = all.find(text);
        return static_cast<int>(std::count(all.begin(), all.begin() + static_cast<long>(at), '\n'));
    }

    std::vector<std::string> argv_;
    std::optional<test_support::ChildProcess> process_;
};

// The client's side of a transfer it sends: payload, the receiver's byte,
// then its own.
inline void send_transfer(Socket& peer, const Bytes& payload, unsigned char answer = ack) {
    peer.send_all(payload);
    EXPECT_EQ(peer.receive_up_to(1, time_limit).size(), 1u)
        << "no acknowledgement from the receiver";
    peer.send_all(Bytes{answer});
}

// Nothing arrives, and the stream stays open, for `wait`.
inline bool quiet_for(const Socket& peer, std::chrono::milliseconds wait) {
    return !peer.readable_within(wait);
}

// The receiver closes the stream without sending another byte.
inline bool closed_without_bytes(const Socket& peer) {
    const Socket::Next next = peer.next_within(time_limit);
    return next == Socket::Next::end || next == Socket::Next::reset;
}

// What a scripted client does, one step at a time.
struct Step {
    enum Kind {
        raw,         // sends the bytes and nothing else
        transfer,    // sends the bytes as a transfer, answering with `answer`
        unanswered,  // sends the bytes as a transfer, takes the ack, answers nothing
    } kind;
    Bytes bytes;
    unsigned char answer = ack;
};

inline void run_script(Socket& peer, const std::vector<Step>& script) {
    for (const Step& step : script) {
        if (step.kind == Step::raw) {
            peer.send_all(step.bytes);
        } else if (step.kind == Step::transfer) {
            send_transfer(peer, step.bytes, step.answer);
        } else {
            peer.send_all(step.bytes);
            EXPECT_EQ(peer.receive_up_to(1, time_limit).size(), 1u);
        }
    }
}

inline Step raw(Bytes bytes) { return {Step::raw, std::move(bytes)}; }
inline Step transfer(Bytes bytes, unsigned char answer = ack) {
    return {Step::transfer, std::move(bytes), answer};
}
inline Step unanswered(Bytes bytes) { return {Step::unanswered, std::move(bytes)}; }

// The five transfers of one report round.
inline std::vector<Step> round_steps() {
    return {transfer(int_bytes(5)), transfer(int_bytes(64)), transfer(text_bytes(first_path)),
            transfer(int_bytes(62)), transfer(text_bytes(second_path))};
}

inline std::vector<Step> opening_and_round() {
    std::vector<Step> script{raw({1})};
    for (Step& step : round_steps()) script.push_back(step);
    return script;
}

inline std::vector<Step> with(std::vector<Step> script, std::initializer_list<Step> more) {
    script.insert(script.end(), more);
    return script;
}

inline const std::string round_text =
    "code 5, 64 bytes \"" + first_path + "\", 62 bytes \"" + second_path + "\"";

// A whole pathrelay-like connection: the opening byte, one round, the close.
inline void run_clean_round(Socket& peer) {
    run_script(peer, opening_and_round());
    peer.end_sending();
    EXPECT_TRUE(closed_without_bytes(peer));
}

}  // namespace receiver_test
