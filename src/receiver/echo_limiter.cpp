#include "receiver/echo_limiter.h"

#include "toolbox/numbers.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace relay {
namespace {

constexpr std::int64_t ns_per_second = 1000000000;

std::optional<std::uint32_t> parse_rate_number(std::string_view text) {
    return toolbox::parse_number<std::uint32_t>(text, least_echo_rate, most_echo_rate);
}

}  // namespace

std::optional<EchoRate> parse_echo_rate(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::optional<std::uint32_t> per_second = parse_rate_number(text.substr(0, slash));
    if (!per_second) return std::nullopt;
    if (slash == std::string_view::npos) {
        return EchoRate{*per_second, std::max<std::uint32_t>(1, *per_second / 5)};
    }
    const std::optional<std::uint32_t> burst = parse_rate_number(text.substr(slash + 1));
    if (!burst) return std::nullopt;
    return EchoRate{*per_second, *burst};
}

EchoLimiter::EchoLimiter(EchoRate rate, std::size_t capacity)
    : rate_(rate), capacity_(std::max<std::size_t>(1, capacity)) {
    buckets_.reserve(capacity_);
}

std::int64_t EchoLimiter::full_bucket() const {
    return static_cast<std::int64_t>(rate_.burst) * ns_per_second;
}

EchoLimiter::Bucket& EchoLimiter::bucket_of(std::uint32_t sender, std::int64_t now_ns) {
    if (const auto known = buckets_.find(sender); known != buckets_.end()) {
        recency_.splice(recency_.begin(), recency_, known->second);
        return recency_.front();
    }
    const Bucket full{sender, full_bucket(), now_ns};
    if (buckets_.size() < capacity_) {
        recency_.push_front(full);
    } else {
        // The one seen longest ago makes room, its list node reused.
        buckets_.erase(recency_.back().sender);
        recency_.splice(recency_.begin(), recency_, std::prev(recency_.end()));
        recency_.front() = full;
    }
    buckets_.emplace(sender, recency_.begin());
    return recency_.front();
}

bool EchoLimiter::allow(std::uint32_t sender, std::int64_t now_ns) {
    Bucket& bucket = bucket_of(sender, now_ns);
    // Refilled in whole nanotokens, so that a rate that does not divide a
    // second still gives its exact count; the time is cut to what fills the
    // bucket first, so that the product stays far from overflowing.
    const std::int64_t fill_ns = full_bucket() / rate_.per_second + 1;
    const std::int64_t elapsed_ns =
        std::clamp<std::int64_t>(now_ns - bucket.refilled_ns, 0, fill_ns);
    bucket.nanotokens = std::min(full_bucket(), bucket.nanotokens + elapsed_ns * rate_.per_second);
    bucket.refilled_ns = std::max(bucket.refilled_ns, now_ns);
    if (bucket.nanotokens >= ns_per_second) {
        bucket.nanotokens -= ns_per_second;
        return true;
    }
    if (held_back_++ == 0) first_held_back_ns_ = now_ns;
    return false;
}

std::optional<std::int64_t> EchoLimiter::report_due_ns() const {
    if (held_back_ == 0) return std::nullopt;
    return first_held_back_ns_ + ns_per_second;
}

std::optional<std::uint64_t> EchoLimiter::take_report(std::int64_t now_ns) {
    const std::optional<std::int64_t> due = report_due_ns();
    if (!due || now_ns < *due) return std::nullopt;
    return std::exchange(held_back_, 0);
}

}  // namespace relay
