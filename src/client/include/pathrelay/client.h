// Client: one endpoint towards one server.
//
// A TCP stream carries typed transfers (strings, ints, floats, doubles and raw
// bytes), each closed by an exchange of one-byte acknowledgements so that both
// sides advance in lock step; two UDP sockets carry unacknowledged datagrams.
// Operations log their progress on standard output (or on `log_file`) and
// their failures on standard error; last_error() tells the caller what the
// last failure was.
//
// The object holds its two 512,000-byte work areas itself, so no transfer
// allocates memory; it is about a megabyte in size, so keep it in static or
// heap storage rather than on a small stack.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdio>

namespace client_detail {
struct ElementFormat;
}

// What the last failure of a Client was (Client::last_error()). Empty, and
// false, when the last operation succeeded.
struct ClientError {
    enum class Cause {
        none,              // nothing failed
        system,            // a system call failed: `number` is its errno
        closed_by_server,  // the server ended the stream
        lookup,            // the host did not resolve: `number` is h_errno, or 0
                           // when it has no IPv4 address
        refused,           // the arguments were refused before anything was tried
    };
    Cause cause = Cause::none;
    // The failing step's label, the same text as its error line begins with:
    // "connect new_fd", "send ints", "recv ack", "recvfrom datagram".
    const char* step = "";
    int number = 0;
    // For a transfer, the bytes of its payload that had moved when it failed.
    long long bytes_moved = 0;

    explicit operator bool() const { return cause != Cause::none; }
};

namespace sysio {
struct Transfer;
template <typename Step>
struct Failure;
}  // namespace sysio

class Client {
public:
    static constexpr int buffer_size = 512000;

    // Resolves `host`, creates the three sockets, connects the stream to
    // `port` on the host, binds the datagram socket to `datagram_port` on any
    // local address and sends the opening byte: 1 when `opening_flag` is
    // nonzero, 0 otherwise. Only the low 16 bits of either port count. A
    // failed lookup, datagram socket, connect or bind ends the process with
    // exit status 1.
    Client(int port, int datagram_port, const char* host, int opening_flag);

    // How to reach the server, for the construction that reports its
    // failures instead of ending the process.
    struct Options {
        const char* host = "127.0.0.1";  // a host name or a dotted-quad address
        int port = 7010;                 // the server's TCP port, 0 to 65535
        int datagram_port = 7022;        // the local UDP port, 0 to 65535
        int opening_flag = 1;
        int timeout_ms = 0;            // the deadline of every wait, the connect's too
        std::FILE* log_file = stdout;  // the construction line's and the progress lines'
    };

    // The same steps as the constructor above, but a port outside 0 to 65535
    // is refused, and a failed lookup, socket, connect or bind leaves the
    // object unconnected with last_error() telling why: no descriptor open,
    // stream_lost() true, every stream operation returning at once. The
    // process goes on. The object is constructed in place (a static, an
    // std::optional<Client> to emplace again for a new connection, or the
    // heap), since it is about a megabyte and can be neither copied nor moved.
    explicit Client(const Options& options);

    // Closes whichever descriptors are still open.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Closes the stream socket only; the datagram sockets stay open. After it
    // no operation touches the stream's old descriptor number, which a later
    // socket of the process may have taken: a stream operation fails as on a
    // closed descriptor ("send ints: Bad file descriptor"), then the stream
    // is lost.
    void closesocket();

    // Typed sends. Each puts the elements' bytes on the stream (ints, floats
    // and doubles byte-reversed per element when swap_bytes is nonzero), logs
    // them, then waits for the server's acknowledgement byte and answers with
    // its own. A negative count is refused with an error line.
    void send_string(const char* text);
    void send_ints(const int* values, int count);
    void send_floats(const float* values, int count);
    void send_doubles(const double* values, int count);
    void send_bytes(const char* values, int count);

    // The acknowledgement primitives: take one byte of any value off the
    // stream; send the byte 0x2A.
    void recv_ack();
    void send_ack();

    // Typed receives: the counterparts of the sends. Each gathers one
    // transfer from as many reads as it takes (never asking for more than
    // still fits or is still expected, so the bytes that follow stay on the
    // stream), places it in the caller's memory (ints, floats and doubles
    // byte-reversed per element when swap_bytes is nonzero), logs it, then
    // sends its acknowledgement byte and waits for the server's.
    //
    // recv_string stores the bytes into `text` (room for `capacity` bytes,
    // the NUL included) until a read ends in `terminator` or only the NUL's
    // room is left, adds the NUL and returns the size of the last read, or -1
    // when that read failed. The counted receives return the number of
    // elements placed: `count` once the transfer is complete. If the stream
    // ends or breaks first, the receive places and logs the whole elements
    // that came, marks the stream lost and runs no exchange. A negative count,
    // a capacity below 1, or a numeric transfer over buffer_size bytes is
    // refused with an error line and -1. On a lost stream they return 0 at
    // once, the string left empty.
    int recv_string(char* text, int capacity, char terminator);
    int recv_ints(int* values, int count);
    int recv_floats(float* values, int count);
    int recv_doubles(double* values, int count);
    int recv_bytes(char* values, int count);

    // Datagrams: one UDP datagram per call, the bytes as they are, with no
    // acknowledgement and no use of the stream, so they work after
    // closesocket and after the stream was lost. send_datagram goes to the
    // server's host at UDP port `port`. recv_datagram waits for a datagram
    // from the server's host (any port), dropping others with an error line,
    // keeps at most `count` bytes of it and returns its size, or -1 when the
    // read failed. A negative count is refused with an error line (and -1).
    void send_datagram(const char* values, int count);
    int recv_datagram(char* values, int count);

    // True once the stream has ended or failed for good while the client
    // waited on it, or was never connected. Stream operations on a lost
    // stream return at once, with last_error() set again to the failure that
    // lost it.
    bool stream_lost() const { return stream_is_lost; }

    // The last failure: set by the operation that failed (or by the
    // construction), cleared when an operation succeeds. A send whose data
    // went wrong but whose exchange ran keeps its data failure; when several
    // steps of one operation fail, the last one counts.
    const ClientError& last_error() const { return failure; }

    int port;
    int datagram_port;
    // Nonzero: ints, floats and doubles travel with each element's bytes in
    // reversed order. Set it before the first typed transfer.
    int swap_bytes = 0;
    // Where the progress lines go once the object is made: the transfers'
    // lines, the acknowledgement steps and the datagrams' lines. Standard
    // output unless set to another stream; nullptr for none. The lines are
    // the same wherever they go, and error lines always go to standard error.
    std::FILE* log_file = stdout;
    // The deadline, in milliseconds, of every wait for progress: each read of
    // a receive or an acknowledgement, a send the peer does not take in,
    // recv_datagram, whose other hosts' datagrams do not put it off (and the
    // connect, given in Options). A wait that sees no progress for that long
    // fails with ETIMEDOUT: the usual error line, and for the stream the
    // lost-stream path. 0 (or less) waits for ever. Set it before the
    // operations it should bound.
    int timeout_ms = 0;
    // -1 while not open.
    int stream_socket = -1;
    int datagram_socket = -1;
    int datagram_send_socket = -1;
    sockaddr_in server_address{};
    sockaddr_in datagram_address{};
    hostent* host_entry = nullptr;
    char transfer_buffer[buffer_size];
    char assembly_buffer[buffer_size];

private:
    using ElementFormat = client_detail::ElementFormat;
    // How a failure is kept inside: its step is the label of the error line.
    using Failure = sysio::Failure<const char*>;
    // Every read and write of the stream goes through these two.
    sysio::Transfer stream_send(const void* data, std::size_t size);
    sysio::Transfer stream_receive(void* buffer, std::size_t size);
    void send_elements(const void* values, int count, const ElementFormat& format);
    sysio::Transfer send_reversed(const unsigned char* values, int count,
                                  const ElementFormat& format);
    void connect_endpoint(const char* host, int opening_flag, bool exit_on_failure);
    void leave_unconnected();
    // Every failure goes through here: it becomes last_error() and its error
    // line, or only one of the two; `detail` replaces the system's error text.
    enum class Shown { line_and_error, error_only, line_only };
    void report(const Failure& failure, const char* detail = nullptr,
                Shown shown = Shown::line_and_error);
    // A failed data send; one that timed out loses the stream.
    void report_send(const Failure& failure);
    // timeout_ms as the socket calls take it.
    int wait_limit() const;
    // An operation refuses its arguments: the error line is `step` and the
    // formatted text.
    void refuse(const char* step, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void lose_stream(const Failure& failure);
    // Starts a stream operation: clears last_error(), or on a lost stream sets
    // it to what lost the stream and returns false.
    bool stream_usable();
    void wait_for_ack();
    void answer_ack();
    int recv_elements(void* values, int count, const ElementFormat& format);
    int gather(char* landing, int expected);
    // Says that a datagram from another host was dropped: the first time in
    // full, then at most once a second with the count dropped since, so that
    // a flood from another host cannot flood standard error.
    void note_foreign_datagram(int size, const sockaddr_in& sender);
    // Says the count still untold once its second is over.
    void tell_foreign_datagrams(long long now_ns);

    bool stream_is_lost = false;
    bool stream_closed = false;
    ClientError failure;
    ClientError lost_because;
    // Datagrams from other hosts: when their last line was written (negative
    // before the first), and how many were dropped since without one.
    long long foreign_line_ns = -1;
    long long foreign_untold = 0;
};
