// Peer: the server's end of one connection from a Client.
//
// A Peer keeps the receiving server's side of every transfer: it takes the
// opening byte, receives what the client sends (then sends its
// acknowledgement byte 0x2A and takes the client's), and sends to the
// client (then takes the client's byte and sends 0x2A). Transfers carry no
// count or type on the wire, so both ends must agree on each one's size.
//
// It prints nothing and throws nothing: each operation returns its count,
// or -1 with the failure in last_error(). It allocates nothing: receives
// land in the caller's arrays, and byte-reversed sends are staged in a
// small area inside the object. It makes blocking calls on the caller's
// thread; one Peer carries one operation at a time, and Peers of different
// connections are independent of each other.
#pragma once

#include <cstddef>

namespace sysio {
template <typename Step>
struct Failure;
}

// What the last failure of a Peer was (Peer::last_error()). Empty, and false,
// when the last operation succeeded.
struct PeerError {
    enum class Cause {
        none,              // nothing failed
        system,            // a system call failed: `call` and `number` say which and why
        closed_by_client,  // the client ended the stream
        timed_out,         // the idle limit passed with no byte moving
        refused,           // the arguments were refused before anything was tried
    };
    // Where in a transfer it failed.
    enum class Step {
        none,
        opening_byte,  // taking the opening byte
        payload,       // moving the transfer's own bytes
        our_ack,       // sending the server's acknowledgement byte
        client_ack,    // taking the client's acknowledgement byte
    };
    Cause cause = Cause::none;
    Step step = Step::none;
    const char* call = "";  // the failing system call ("recv", "send", "poll"), for `system`
    int number = 0;         // its errno, for `system`
    // Of the step's bytes, how many had moved when it failed, and how many
    // it was to move.
    std::size_t bytes_moved = 0;
    std::size_t bytes_expected = 0;

    explicit operator bool() const { return cause != Cause::none; }
};

class Peer {
public:
    static constexpr unsigned char acknowledgement_byte = 0x2A;

    // Serves the connected stream socket `fd`, which the Peer owns from now
    // on and closes when it is destroyed.
    explicit Peer(int fd);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int fd() const { return fd_; }
    // Gives the descriptor back: the caller closes it from now on, and the
    // Peer makes no call on it again. The result is the descriptor.
    int release();

    // Nonzero: ints, floats and doubles travel with each element's bytes in
    // reversed order, both ways, as for a Client with swap_bytes set.
    int swap_bytes = 0;

    // With a limit above 0, every wait for the client (for a byte to come,
    // or for room to send) that sees nothing move for that many
    // milliseconds fails as timed out. 0, the default: waits have no limit.
    void set_idle_limit(int milliseconds) { idle_limit_ = milliseconds; }

    // Takes the opening byte; its value (0 to 255), or -1.
    int recv_opening_byte();

    // Receives of the client's transfers: exactly `count` elements into
    // `values` (byte-reversed per element when swap_bytes is set), then the
    // receiver's side of the exchange: 0x2A sent, the client's byte taken.
    // The result is `count`, or -1.
    int recv_ints(int* values, int count);
    int recv_floats(float* values, int count);
    int recv_doubles(double* values, int count);
    int recv_bytes(char* values, int count);
    // recv_bytes for a transfer that may be larger than the room for it:
    // keeps its first `room` bytes in `values` and passes over the rest.
    int recv_bytes_kept(char* values, int room, int count);

    // For a server that must look at a transfer before it acknowledges it
    // (and may refuse it by not acknowledging): the same receives with the
    // exchange left open, which finish_receive() then runs. True when it
    // completed.
    int recv_ints_open(int* values, int count);
    bool finish_receive();

    // Sends to the client: the elements (byte-reversed per element when
    // swap_bytes is set), then the sender's side of the exchange: the
    // client's byte taken, 0x2A sent. The result is `count`, or -1.
    int send_ints(const int* values, int count);
    int send_floats(const float* values, int count);
    int send_doubles(const double* values, int count);
    int send_bytes(const char* values, int count);
    // The text without its NUL, then `terminator`, which the client's
    // recv_string waits for. The result is the bytes sent, terminator
    // included, or -1.
    int send_string(const char* text, char terminator);

    // The client's acknowledgement byte of the last exchange that took one;
    // any value is accepted, a Client sends 0x2A.
    unsigned char client_ack() const { return client_ack_; }

    const PeerError& last_error() const { return error_; }

private:
    // How a failure is kept inside, and returned by the steps below: empty
    // when the step succeeded.
    using Failure = sysio::Failure<PeerError::Step>;
    int receive(void* values, int count, std::size_t element_size, bool acknowledge);
    int send(const void* values, int count, std::size_t element_size);
    // Makes `failure` last_error(); true when there was one.
    bool stopped_by(const Failure& failure);
    int wait_limit() const;
    Failure receive_exact(void* data, std::size_t size, PeerError::Step step);
    Failure send_exact(const void* data, std::size_t size, PeerError::Step step);
    Failure send_reversed(const unsigned char* values, std::size_t count, std::size_t size);
    Failure take_client_ack();
    Failure send_our_ack();
    int refuse(int count);

    int fd_;
    int idle_limit_ = 0;
    unsigned char client_ack_ = 0;
    PeerError error_;
    // Where reversed elements and skipped bytes pass through.
    unsigned char staging_[4096];
};

// Helpers for the listening side, so that a server needs no socket calls of
// its own. Both return a descriptor, or -1 with errno set.
//
// A TCP socket listening on the dotted-quad IPv4 `address` at `port` (0:
// the system picks one, which *bound_port, when given, receives).
int listen_for_clients(const char* address, int port, int* bound_port = nullptr);
// The next connection off `listener`, with TCP_NODELAY set (every transfer
// is answered by one byte), ready for a Peer. Interrupted calls and
// connections aborted in the queue are retried.
int accept_client(int listener);
