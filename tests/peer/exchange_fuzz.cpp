// libFuzzer target: the exchange engine given a script of requests and the
// client's stream, fed and drained in pieces cut at points the input
// chooses, and once more with every byte it will take in one feed and every
// output written whole.
//
// Each run checks that a feed never takes more than wanted() nor more than
// it was given, that a request takes exactly its payload and the client's
// acknowledgement byte and writes exactly its payload, terminator and 0x2A
// (the payload reversed per element when swap is set), that the kept area
// holds the first bytes of the payload (reversed likewise) and nothing past
// it is touched, and that the cut run sees the same events, keeps the same
// bytes, writes the same stream and ends in the same place as the uncut one.
//
// Input layout (missing bytes read as zero):
//   0        bit 0: swap; bits 1-7: requests, 1 + value modulo 8
//   1        seed of the cut points
//   then per request 4 bytes:
//     kind (modulo 6: opening byte, receive acknowledged, receive open,
//     finish receive, send, send with terminator), element size (1, 4 or 8),
//     element count (modulo 64, times 1 or 17 by bit 7 of the kind byte),
//     kept room in elements (modulo 80)
//   the rest: the client's stream
#include "peer/exchange.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using peer::Event;
using peer::Exchange;
using peer::Need;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "exchange_fuzz: broken: %s\n", what);
        std::abort();
    }
}

enum class Kind { opening, receive_acked, receive_open, finish, send, send_terminated };

struct Request {
    Kind kind;
    std::size_t element_size;
    std::size_t count;
    std::size_t room;  // in elements, for receives
};

struct Script {
    bool swap = false;
    std::uint8_t seed = 0;
    std::vector<Request> requests;
    std::span<const std::uint8_t> stream;
};

Script parse(const std::uint8_t* data, std::size_t size) {
    auto at = [&](std::size_t i) -> std::uint8_t { return i < size ? data[i] : 0; };
    Script script;
    script.swap = (at(0) & 1) != 0;
    script.seed = at(1);
    const std::size_t requests = 1 + (at(0) >> 1) % 8;
    std::size_t next = 2;
    constexpr std::size_t sizes[] = {1, 4, 8};
    for (std::size_t r = 0; r < requests; ++r, next += 4) {
        const std::size_t count = (at(next + 2) % 64) * ((at(next) & 0x80) ? 17 : 1);
        script.requests.push_back({static_cast<Kind>((at(next) & 0x7f) % 6),
                                   sizes[at(next + 1) % 3], count,
                                   static_cast<std::size_t>(at(next + 3) % 80)});
    }
    if (next < size) script.stream = {data + next, size - next};
    return script;
}

// Cut points from a small generator, so that the same input cuts alike.
struct Cuts {
    std::uint32_t state;
    // A piece of at most `most` bytes, 0 sometimes.
    std::size_t next(std::size_t most) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (most == 0) return 0;
        return state % (most + 1);
    }
};

// A payload to send: a pattern the stream cannot fake.
const std::array<std::uint8_t, 64 * 17 * 8> send_pattern = [] {
    std::array<std::uint8_t, 64 * 17 * 8> pattern{};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return pattern;
}();

constexpr std::size_t guard = 16;
constexpr std::uint8_t untouched = 0xEE;

// What one run saw, to hold the cut and the uncut run to each other.
struct Seen {
    std::vector<Event> events;
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> kept;
    std::size_t stream_taken = 0;
    bool ended_in_failure = false;
    peer::Progress last{};
};

std::vector<std::uint8_t> reversed_per_element(std::span<const std::uint8_t> bytes,
                                               std::size_t element_size, bool swap) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    if (!swap || element_size < 2) return out;
    const std::size_t whole = out.size() - out.size() % element_size;
    for (std::size_t at = 0; at < whole; at += element_size) {
        std::reverse(out.begin() + static_cast<long>(at),
                     out.begin() + static_cast<long>(at + element_size));
    }
    return out;
}

Seen run(const Script& script, bool cut) {
    Seen seen;
    Cuts cuts{0x9E3779B9u ^ script.seed};
    std::size_t stream_at = 0;
    Exchange exchange;
    exchange.set_swap(script.swap);
    // Kept area with a guard behind it, which must stay untouched.
    std::vector<std::uint8_t> area(80 * 8 + guard);
    std::array<std::uint8_t, 24> scratch{};

    for (const Request& request : script.requests) {
        const std::size_t bytes = request.count * request.element_size;
        const std::size_t room = std::min(request.room * request.element_size, bytes);
        std::fill(area.begin(), area.end(), untouched);
        std::size_t expect_in = 1;
        std::vector<std::uint8_t> expect_out;
        const std::span<const std::uint8_t> payload{send_pattern.data(), bytes};
        switch (request.kind) {
            case Kind::opening:
                exchange.take_opening_byte();
                expect_in = 1;
                break;
            case Kind::receive_acked:
            case Kind::receive_open: {
                const bool acked = request.kind == Kind::receive_acked;
                exchange.receive({area.data(), request.room * request.element_size}, bytes,
                                 request.element_size, acked);
                expect_in = bytes + (acked ? 1 : 0);
                if (acked) expect_out = {Exchange::acknowledgement_byte};
                break;
            }
            case Kind::finish:
                exchange.finish_receive();
                expect_out = {Exchange::acknowledgement_byte};
                break;
            case Kind::send:
            case Kind::send_terminated: {
                const bool terminated = request.kind == Kind::send_terminated;
                exchange.send(payload, request.element_size,
                              terminated ? '\n' : Exchange::no_terminator);
                expect_out = reversed_per_element(payload, request.element_size, script.swap);
                if (terminated) expect_out.push_back('\n');
                expect_out.push_back(Exchange::acknowledgement_byte);
                break;
            }
        }
        const std::size_t stream_before = stream_at;
        const std::size_t written_before = seen.written.size();
        bool failed = false;
        // A turn that moves nothing is a cut of 0 bytes, which the
        // generator does not give for long; beyond that the engine is stuck.
        for (std::size_t idle_turns = 0; exchange.need() != Need::nothing;) {
            const std::size_t moved_before = stream_at + seen.written.size();
            check(stream_at - stream_before <= expect_in, "took more than the request allows");
            check(seen.written.size() - written_before <= expect_out.size(),
                  "wrote more than the exchange says");
            Event event = Event::none;
            if (exchange.need() == Need::input) {
                const std::size_t wanted = exchange.wanted();
                check(wanted > 0, "input with nothing wanted");
                const std::size_t left = script.stream.size() - stream_at;
                if (left == 0) {
                    event = exchange.end_of_stream();
                    check(event == Event::failed, "the end of the stream did not fail it");
                    failed = true;
                } else {
                    // Uncut: everything left, of which it takes what it wants.
                    const std::size_t offered = cut ? cuts.next(std::min(left, wanted + 3)) : left;
                    std::size_t taken = 99999;
                    event = exchange.feed(script.stream.subspan(stream_at, offered), taken);
                    check(taken <= offered, "took more than it was given");
                    check(taken <= wanted, "took more than it wanted");
                    check(offered == 0 || wanted == 0 || taken > 0, "took nothing it wanted");
                    stream_at += taken;
                }
            } else {
                const std::span<const std::uint8_t> out = exchange.output(scratch);
                const std::size_t room_left =
                    expect_out.size() - (seen.written.size() - written_before);
                check(out.size() <= room_left, "wants to write more than the exchange says");
                const std::size_t count = cut ? cuts.next(out.size()) : out.size();
                seen.written.insert(seen.written.end(), out.begin(),
                                    out.begin() + static_cast<long>(count));
                // An empty payload is the one output that may be empty.
                if (count > 0 || out.empty()) event = exchange.wrote(count);
            }
            if (event != Event::none) seen.events.push_back(event);
            const bool moved = stream_at + seen.written.size() != moved_before;
            idle_turns = moved || event != Event::none ? 0 : idle_turns + 1;
            check(idle_turns < 200, "no progress");
        }
        const std::size_t took = stream_at - stream_before;
        const std::size_t wrote = seen.written.size() - written_before;
        check(took <= expect_in, "took more than the request allows");
        if (failed) {
            seen.ended_in_failure = true;
            seen.last = exchange.progress();
            check(seen.last.moved < seen.last.expected, "a failed step had all its bytes");
            break;
        }
        check(took == expect_in, "took other than the request's bytes");
        check(wrote == expect_out.size(), "wrote other than the request's bytes");
        check(std::equal(expect_out.begin(), expect_out.end(),
                         seen.written.begin() + static_cast<long>(written_before)),
              "wrote other bytes than the exchange's");
        if (request.kind == Kind::receive_acked || request.kind == Kind::receive_open) {
            const auto received = script.stream.subspan(stream_before, room);
            const std::vector<std::uint8_t> expected =
                reversed_per_element(received, request.element_size, script.swap);
            check(std::equal(expected.begin(), expected.end(), area.begin()),
                  "kept other bytes than the payload's first");
            check(std::all_of(area.begin() + static_cast<long>(room), area.end(),
                              [](std::uint8_t b) { return b == untouched; }),
                  "wrote past the kept bytes");
            seen.kept.insert(seen.kept.end(), area.begin(), area.begin() + static_cast<long>(room));
        }
        if (request.kind == Kind::opening) {
            check(exchange.opening_byte() == script.stream[stream_before], "opening byte");
        }
    }
    seen.stream_taken = stream_at;
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = parse(data, size);
    const Seen whole = run(script, false);
    const Seen cut = run(script, true);
    check(whole.events == cut.events, "cut feeds saw other events");
    check(whole.written == cut.written, "cut feeds wrote another stream");
    check(whole.kept == cut.kept, "cut feeds kept other bytes");
    check(whole.stream_taken == cut.stream_taken, "cut feeds took another count");
    check(whole.ended_in_failure == cut.ended_in_failure, "cut feeds ended otherwise");
    check(whole.last.step == cut.last.step && whole.last.moved == cut.last.moved &&
              whole.last.expected == cut.last.expected,
          "cut feeds failed elsewhere");
    return 0;
}
