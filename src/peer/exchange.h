// The server's end of the protocol as a state machine without I/O.
//
// An Exchange is told what to do next (take the opening byte, receive so
// many bytes, send these, close a receive with the acknowledgement
// exchange) and, while it does it, says whether it wants bytes from the
// client or has bytes for it. The caller moves the bytes however it likes,
// blocking or from an event loop, and tells the Exchange what moved; the
// Exchange answers with what that completed. It makes no system call,
// starts no thread and allocates nothing: received bytes land in the
// caller's area, sent ones are read from the caller's, and byte-reversed
// elements are built in a scratch area the caller lends for each output.
//
// It never takes more bytes than the request in hand allows (wanted()), so a
// caller that reads at most that many never holds bytes that belong to a
// later request, and it never has more to write than the request says.
#pragma once

#include <pathrelay/peer.h>

#include <cstddef>
#include <span>

namespace peer {

// What a call that moved bytes completed.
enum class Event {
    none,          // the request goes on
    opening_byte,  // the opening byte came: opening_byte() holds it; the request is done
    client_ack,    // a send's payload went out and the client's byte came
                   // (client_ack()); the server's own byte goes next
    complete,      // the request is done; a transfer's elements are in place
    failed,        // the stream ended inside the request: failure() says where
};

// What the request in hand needs from the caller.
enum class Need {
    nothing,  // no request, or it is done or failed
    input,    // bytes from the client: at most wanted()
    output,   // bytes for the client: output() says which
};

// Where a request stands: its step, and of that step's bytes how many have
// moved and how many are to.
struct Progress {
    PeerError::Step step = PeerError::Step::none;
    std::size_t moved = 0;
    std::size_t expected = 0;
};

class Exchange {
public:
    static constexpr unsigned char acknowledgement_byte = Peer::acknowledgement_byte;
    // The least scratch area output() may be lent: room for one element.
    static constexpr std::size_t least_scratch = 8;

    // Ints, floats and doubles travel byte-reversed per element, both ways.
    void set_swap(bool swap) { swap_ = swap; }

    // The requests. Each replaces the one in hand.
    void take_opening_byte();
    // Receives `total` bytes of elements of `element_size` bytes; the first
    // into.size() of them (at most `total`) are kept in `into`, the rest
    // passed over. With `acknowledge`, the receiver's side of the exchange
    // follows: 0x2A sent, the client's byte taken. Without it the request
    // completes with the payload, and finish_receive() may follow.
    void receive(std::span<unsigned char> into, std::size_t total, std::size_t element_size,
                 bool acknowledge);
    void finish_receive();
    // Sends `payload` (elements of `element_size` bytes, reversed when swap
    // is set), then `terminator` when there is one, then the sender's side
    // of the exchange: the client's byte taken, 0x2A sent.
    void send(std::span<const unsigned char> payload, std::size_t element_size,
              int terminator = no_terminator);
    static constexpr int no_terminator = -1;

    Need need() const;
    // With Need::input: the most bytes the request takes now.
    std::size_t wanted() const;
    // Takes the first bytes of `bytes`, at most wanted(); `taken` receives
    // how many. Bytes past them belong to no request and stay the caller's.
    Event feed(std::span<const unsigned char> bytes, std::size_t& taken);
    // The client ended the stream: a request that wanted bytes fails.
    Event end_of_stream();

    // With Need::output: the bytes to write next, which may be empty only
    // for an empty payload (wrote(0) then moves past it). Reversed elements
    // are built in `scratch` (at least least_scratch bytes); the result
    // stays valid until the next call.
    std::span<const unsigned char> output(std::span<unsigned char> scratch) const;
    // The first `count` bytes of the last output() went out.
    Event wrote(std::size_t count);

    Progress progress() const;
    int opening_byte() const { return opening_byte_; }
    unsigned char client_ack() const { return client_ack_; }

private:
    enum class Phase {
        idle,
        opening_byte,  // reading the opening byte
        payload_in,    // reading a receive's bytes
        payload_out,   // writing a send's bytes and terminator
        our_ack,       // writing 0x2A
        client_ack,    // reading the client's byte
        done,
        failed,
    };
    void start(Phase phase, std::size_t expected);
    // What follows the step that just finished.
    Event after_payload_in();
    Event after_payload_out();
    Event after_our_ack();
    Event after_client_ack();
    std::size_t step_bytes() const;
    void reverse_kept();

    Phase phase_ = Phase::idle;
    bool swap_ = false;
    bool acknowledge_ = false;
    bool sending_ = false;  // the request is a send: the client's byte comes first
    std::size_t moved_ = 0;
    std::size_t expected_ = 0;
    std::size_t element_size_ = 1;
    unsigned char terminator_byte_ = 0;
    std::span<unsigned char> into_;
    std::span<const unsigned char> payload_;
    int opening_byte_ = -1;
    unsigned char client_ack_ = 0;
    PeerError::Step failed_step_ = PeerError::Step::none;
};

}  // namespace peer
