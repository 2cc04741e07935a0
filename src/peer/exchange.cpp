/*
 * Carries one request at a time through its phases, each counting its own bytes in moved_ against
 * expected_. The caller asks need(), then passes client bytes to feed() or writes what output()
 * gives and reports it to wrote(). When the last byte of a phase has moved, one of the after_
 * methods picks the next phase. sending_ sets the order of the two single bytes at the end: a
 * receive writes ours and then reads the client's, a send does the reverse.
 */
#include "peer/exchange.h"

#include <algorithm>
#include <cstring>

namespace peer {
namespace {

constexpr unsigned char our_byte[1] = {Exchange::acknowledgement_byte};

}  // namespace

void Exchange::start(Phase phase, std::size_t expected) {
    phase_ = phase;
    moved_ = 0;
    expected_ = expected;
}

void Exchange::take_opening_byte() {
    sending_ = false;
    acknowledge_ = false;
    opening_byte_ = -1;
    start(Phase::opening_byte, 1);
}

void Exchange::receive(std::span<unsigned char> into, std::size_t total, std::size_t element_size,
                       bool acknowledge) {
    sending_ = false;
    acknowledge_ = acknowledge;
    element_size_ = element_size == 0 ? 1 : element_size;
    // Clipped to the transfer as well: with room for 96 bytes and a total of 10, into_ spans 10,
    // so reverse_kept() touches only bytes that arrived.
    into_ = into.first(std::min(into.size(), total));
    start(Phase::payload_in, total);
    // Nothing to take: the payload is complete before it starts, and the
    // request goes on to what follows it.
    if (total == 0) (void)after_payload_in();
}

// Enters the exchange where receive() with acknowledge set would have gone on by itself. sending_
// must be false so that after_our_ack() goes on to the client's byte.
void Exchange::finish_receive() {
    sending_ = false;
    start(Phase::our_ack, 1);
}

void Exchange::send(std::span<const unsigned char> payload, std::size_t element_size,
                    int terminator) {
    sending_ = true;
    element_size_ = element_size == 0 ? 1 : element_size;
    payload_ = payload;
    terminator_byte_ = static_cast<unsigned char>(terminator);
    // The terminator counts as one more byte of the payload step: 5 bytes of text make 6 to move,
    // and output() tells the two apart by comparing moved_ with the payload's size.
    start(Phase::payload_out, payload.size() + (terminator == no_terminator ? 0 : 1));
}

Need Exchange::need() const {
    switch (phase_) {
        case Phase::opening_byte:
        case Phase::payload_in:
        case Phase::client_ack:
            return Need::input;
        case Phase::payload_out:
        case Phase::our_ack:
            return Need::output;
        case Phase::idle:
        case Phase::done:
        case Phase::failed:
            break;
    }
    return Need::nothing;
}

std::size_t Exchange::wanted() const { return need() == Need::input ? expected_ - moved_ : 0; }

void Exchange::reverse_kept() {
    if (!swap_ || element_size_ < 2) return;
    // An element cut off by the end of the kept area stays in wire order: of 10 kept bytes in
    // elements of 4, the first 8 are reversed and the last 2 are not.
    const std::size_t whole = into_.size() - into_.size() % element_size_;
    for (std::size_t at = 0; at < whole; at += element_size_) {
        std::reverse(into_.begin() + at, into_.begin() + at + element_size_);
    }
}

Event Exchange::after_payload_in() {
    // Reversal waits for the whole payload because a feed() may end in the middle of an element.
    reverse_kept();
    if (!acknowledge_) {
        phase_ = Phase::done;
        return Event::complete;
    }
    start(Phase::our_ack, 1);
    return Event::none;
}

Event Exchange::after_payload_out() {
    start(Phase::client_ack, 1);
    return Event::none;
}

Event Exchange::after_our_ack() {
    if (sending_) {
        phase_ = Phase::done;
        return Event::complete;
    }
    start(Phase::client_ack, 1);
    return Event::none;
}

Event Exchange::after_client_ack() {
    if (sending_) {
        start(Phase::our_ack, 1);
        return Event::client_ack;
    }
    phase_ = Phase::done;
    return Event::complete;
}

Event Exchange::feed(std::span<const unsigned char> bytes, std::size_t& taken) {
    taken = std::min(bytes.size(), wanted());
    if (taken == 0) return Event::none;
    switch (phase_) {
        case Phase::opening_byte:
            opening_byte_ = bytes[0];
            moved_ = 1;
            phase_ = Phase::done;
            return Event::opening_byte;
        case Phase::client_ack:
            client_ack_ = bytes[0];
            moved_ = 1;
            return after_client_ack();
        case Phase::payload_in: {
            // Only the part that falls inside the kept area is copied.
            if (moved_ < into_.size()) {
                // With 96 bytes kept, 90 already moved and 20 taken, 6 are copied, while moved_
                // still goes up to 110.
                const std::size_t kept = std::min(taken, into_.size() - moved_);
                std::memcpy(into_.data() + moved_, bytes.data(), kept);
            }
            moved_ += taken;
            return moved_ == expected_ ? after_payload_in() : Event::none;
        }
        default:
            break;
    }
    return Event::none;
}

Event Exchange::end_of_stream() {
    if (need() != Need::input) return Event::none;
    // Read before phase_ changes, because progress() derives the step from the phase. moved_ and
    // expected_ stay as they were for the failure report.
    failed_step_ = progress().step;
    phase_ = Phase::failed;
    return Event::failed;
}

std::span<const unsigned char> Exchange::output(std::span<unsigned char> scratch) const {
    if (phase_ == Phase::our_ack) return our_byte;
    if (phase_ != Phase::payload_out) return {};
    if (moved_ >= payload_.size()) {
        // Past the payload only a terminator is left.
        return {&terminator_byte_, expected_ - moved_};
    }
    if (!swap_ || element_size_ < 2) return payload_.subspan(moved_);
    // Whole elements from the one the next byte lies in, reversed into the
    // scratch area; a partial write may have left an element half sent.
    const std::size_t first = moved_ - moved_ % element_size_;
    const std::size_t room = scratch.size() - scratch.size() % element_size_;
    const std::size_t length = std::min(room, payload_.size() - first);
    for (std::size_t at = 0; at < length; at += element_size_) {
        const unsigned char* element = payload_.data() + first + at;
        std::reverse_copy(element, element + element_size_, scratch.begin() + at);
    }
    return scratch.subspan(moved_ - first, length - (moved_ - first));
}

Event Exchange::wrote(std::size_t count) {
    switch (phase_) {
        case Phase::our_ack:
            // Nothing went out, so the byte is still owed. In the payload step a count of 0 can
            // complete the step, when the payload is empty.
            if (count == 0) return Event::none;
            moved_ = 1;
            return after_our_ack();
        case Phase::payload_out:
            moved_ = std::min(expected_, moved_ + count);
            return moved_ == expected_ ? after_payload_out() : Event::none;
        default:
            break;
    }
    return Event::none;
}

Progress Exchange::progress() const {
    using Step = PeerError::Step;
    switch (phase_) {
        case Phase::opening_byte:
            return {Step::opening_byte, moved_, expected_};
        case Phase::payload_in:
        case Phase::payload_out:
            return {Step::payload, moved_, expected_};
        case Phase::our_ack:
            return {Step::our_ack, moved_, expected_};
        case Phase::client_ack:
            return {Step::client_ack, moved_, expected_};
        case Phase::failed:
            return {failed_step_, moved_, expected_};
        case Phase::idle:
        case Phase::done:
            break;
    }
    return {};
}

}  // namespace peer
