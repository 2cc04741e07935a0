// Client: one endpoint towards one server.
//
// A TCP stream carries typed transfers (strings, ints, floats, doubles and raw
// bytes), each closed by an exchange of one-byte acknowledgements so that both
// sides advance in lock step; two UDP sockets carry unacknowledged datagrams.
// Operations log their progress on standard output and their failures on
// standard error; they report nothing to the caller but counts.
//
// The object holds its two 512,000-byte work areas itself, so no transfer
// allocates memory; it is about a megabyte in size, so keep it in static or
// heap storage rather than on a small stack.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

namespace client_detail {
struct ElementFormat;
}

class Client {
public:
    static constexpr int buffer_size = 512000;

    // Resolves `host`, creates the three sockets, connects the stream to
    // `port` on the host, binds the datagram socket to `datagram_port` on any
    // local address and sends the opening byte: 1 when `opening_flag` is
    // nonzero, 0 otherwise. A failed lookup, datagram socket, connect or bind
    // ends the process with exit status 1.
    Client(int port, int datagram_port, const char* host, int opening_flag);

    // Closes whichever descriptors are still open.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Closes the stream socket only; the datagram sockets stay open.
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

    // True once the stream has ended or failed for good while the client
    // waited on it. Stream operations on a lost stream return at once.
    bool stream_lost() const { return stream_is_lost; }

    int port;
    int datagram_port;
    // Nonzero: ints, floats and doubles travel with each element's bytes in
    // reversed order. Set it before the first typed transfer.
    int swap_bytes = 0;
    int stream_socket;
    int datagram_socket;
    int datagram_send_socket;
    sockaddr_in server_address;
    sockaddr_in datagram_address;
    hostent* host_entry;
    char transfer_buffer[buffer_size];
    char assembly_buffer[buffer_size];

private:
    using ElementFormat = client_detail::ElementFormat;
    void send_elements(const void* values, int count, const ElementFormat& format);
    bool send_reversed(const unsigned char* values, int count, const ElementFormat& format);
    bool refuse_negative_count(int count, const char* operation);
    void mark_stream_lost(const char* step, int error);

    bool stream_is_lost = false;
    bool stream_closed = false;
};
