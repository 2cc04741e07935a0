// How many datagram echoes each sender gets, and how many were held back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace relay {

// The echo rate of one sender: a token bucket refilled at `per_second`
// tokens a second and holding at most `burst`.
struct EchoRate {
    std::uint32_t per_second = 100;
    std::uint32_t burst = 20;

    bool operator==(const EchoRate&) const = default;
};

// The bounds of both numbers of an echo rate.
inline constexpr std::uint32_t least_echo_rate = 1;
inline constexpr std::uint32_t most_echo_rate = 1000000;

// "RATE" or "RATE/BURST", each a whole number from least_echo_rate to
// most_echo_rate; without a BURST the bucket holds a fifth of a second's
// echoes (at least one), as the default 100/20 does.
std::optional<EchoRate> parse_echo_rate(std::string_view text);

// Decides, datagram by datagram, whether its sender is still within its echo
// rate. Senders are told apart by address alone: every echo goes to the
// sender's host at the client's datagram port, whatever port the datagram
// came from, so a host is what an echo loads. Since a sender's address can
// be forged, at most `capacity` senders are kept, the one seen longest ago
// forgotten first; a forgotten sender starts again with a full bucket.
//
// Pure logic: the caller gives the time, in nanoseconds on a clock that only
// goes forward, so that it is tested without sockets or waiting.
class EchoLimiter {
public:
    static constexpr std::size_t default_capacity = 1024;

    explicit EchoLimiter(EchoRate rate, std::size_t capacity = default_capacity);

    // Takes one token of `sender`'s bucket at `now_ns` when it has one; when
    // it has none the datagram is counted as held back.
    [[nodiscard]] bool allow(std::uint32_t sender, std::int64_t now_ns);

    // The count held back since the last report, once a second has passed
    // since the first of them; nothing while none are, or before then.
    [[nodiscard]] std::optional<std::uint64_t> take_report(std::int64_t now_ns);
    // When take_report will have a count to give, if one is pending.
    std::optional<std::int64_t> report_due_ns() const;

    std::size_t senders() const { return buckets_.size(); }

private:
    struct Bucket {
        std::uint32_t sender;
        std::int64_t nanotokens;  // a token is 10^9 of them
        std::int64_t refilled_ns;
    };
    using Recency = std::list<Bucket>;  // most recently seen first

    Bucket& bucket_of(std::uint32_t sender, std::int64_t now_ns);
    std::int64_t full_bucket() const;

    EchoRate rate_;
    std::size_t capacity_;
    Recency recency_;
    std::unordered_map<std::uint32_t, Recency::iterator> buckets_;
    std::uint64_t held_back_ = 0;
    std::int64_t first_held_back_ns_ = 0;
};

}  // namespace relay
