// The receiver's command line.
#pragma once

#include "receiver/echo_limiter.h"
#include "receiver/endpoint.h"
#include "toolbox/command_line.h"
#include "toolbox/result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace relay {

// One transfer the receiver sends to a client, in the order the command line
// gave it: the bytes exactly as they go on the wire.
struct SendStep {
    std::string description;  // "3 ints: 1 2 -3", for the report
    std::vector<unsigned char> payload;
    std::size_t element_size = 1;  // 4 or 8 for numbers: what --swap reverses
    bool is_string = false;        // takes the terminator byte at its end
};

struct Options {
    Endpoint listen{0x7f000001, 7010};
    bool once = false;
    bool swap = false;
    bool echo_datagrams = false;
    bool json = false;
    bool timestamps = false;
    std::string output;                 // empty: standard output
    int idle_timeout_seconds = 30;      // 0: none
    int transfer_timeout_seconds = 60;  // 0: none
    int max_connections = 10000;
    bool max_connections_given = false;
    std::uint16_t datagram_port = 7022;
    EchoRate echo_rate;
    unsigned char terminator = '\n';
    std::vector<SendStep> sends;
};

// As the messages name it, whatever argv[0] says.
inline constexpr const char* program = "relay-receiver";

// Fills `options` from the arguments, or says what is wrong with them
// (nothing when getopt_long has said it: an unknown or incomplete option).
toolbox::Result<toolbox::Request> parse_options(int argc, char** argv, Options& options);

extern const char usage_text[];

// The long options, one a line, for the shell's completion.
std::string option_list();

}  // namespace relay
