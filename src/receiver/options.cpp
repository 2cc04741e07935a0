#include "receiver/options.h"

#include "receiver/text.h"
#include "sysio/address.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace relay {

const char usage_text[] =
    "Usage: relay-receiver [OPTION]...\n"
    "Reference receiving server for pathrelay clients. Serves many TCP\n"
    "connections at once; on each it takes the opening byte, sends the transfers\n"
    "given by the --send options, then reads report rounds (int code, int\n"
    "length, path bytes, int length, path bytes) until the client closes the\n"
    "stream. Every transfer is closed by the acknowledgement exchange; the\n"
    "receiver's own byte is 0x2A. Each report line starts with its connection's\n"
    "number in brackets.\n"
    "\n"
    "  --listen ADDR        IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 7010); 0 lets the system choose,\n"
    "                       and the listening line shows the port\n"
    "  --once               serve the first connection to its end, then stop\n"
    "  --idle-timeout SECONDS\n"
    "                       end a connection that sends (or takes) nothing for\n"
    "                       that long (default 30; 0: never)\n"
    "  --max-connections N  connections served at once (default 512); more wait\n"
    "                       in the listen queue\n"
    "  --json               report one JSON object per line instead of text\n"
    "  --swap               ints, floats and doubles travel byte-reversed, both\n"
    "                       ways; strings and bytes never are\n"
    "\n"
    "Sending to the client, after the opening byte, in the order given:\n"
    "  --send-ints LIST     comma-separated 32-bit ints, e.g. 1,-2,3\n"
    "  --send-floats LIST   comma-separated floats\n"
    "  --send-doubles LIST  comma-separated doubles\n"
    "  --send-bytes LIST    comma-separated byte values, 0 to 255\n"
    "  --send-string TEXT   TEXT followed by the terminator byte\n"
    "  --terminator N       the byte that ends every --send-string (default 10,\n"
    "                       newline)\n"
    "  An empty LIST sends a transfer of no elements.\n"
    "\n"
    "Datagrams:\n"
    "  --echo-datagrams     take UDP datagrams on the listening address and port\n"
    "                       and send each back to the sender's host\n"
    "  --datagram-port N    the client's datagram port the echoes go to\n"
    "                       (default 7022)\n"
    "\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 when every connection served ended cleanly, 1 when one did\n"
    "not, 2 on a usage or setup error. SIGINT and SIGTERM stop the receiver.\n";

namespace {

// A day: beyond it a limit is a typing error rather than a wish.
constexpr int max_idle_timeout_seconds = 86400;
// Each connection is a thread; this keeps a typing error from asking for a
// million.
constexpr int most_connections = 65536;

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<Number>) {
        result = std::from_chars(text.data(), end, value, std::chars_format::general);
    } else {
        result = std::from_chars(text.data(), end, value);
    }
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

// Splits a comma-separated list; an empty list has no elements.
template <typename Number>
bool parse_list(std::string_view text, std::vector<Number>& values) {
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        Number value{};
        if (!parse_number(text.substr(0, comma), value)) return false;
        values.push_back(value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return false;  // a trailing comma
    }
    return true;
}

void append_value(std::string& out, std::int32_t value) { out += std::to_string(value); }
void append_value(std::string& out, std::uint8_t value) { out += std::to_string(value); }
void append_value(std::string& out, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    out += text;
}

// The elements of one --send option in native order, described for the report.
template <typename Number>
SendStep numeric_step(const std::vector<Number>& values, const char* type) {
    SendStep step;
    step.element_size = sizeof(Number);
    step.description = std::to_string(values.size()) + " " + type;
    if (!values.empty()) step.description += ":";
    for (Number value : values) {
        step.description += ' ';
        append_value(step.description, value);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        step.payload.insert(step.payload.end(), bytes, bytes + sizeof value);
    }
    return step;
}

// Turns each element's bytes around in place; single bytes stay as they are.
void reverse_elements(SendStep& step) {
    auto& payload = step.payload;
    for (auto element = payload.begin(); element != payload.end(); element += step.element_size) {
        std::reverse(element, element + step.element_size);
    }
}

template <typename Number>
bool add_numeric(const char* text, const char* type, Options& options) {
    std::vector<Number> values;
    if (!parse_list(text, values)) return false;
    options.sends.push_back(numeric_step(values, type));
    return true;
}

bool parse_port(const char* text, std::uint16_t& port) {
    return parse_number(std::string_view(text), port);
}

}  // namespace

Parsed parse_options(int argc, char** argv, Options& options, std::string& error) {
    enum Long {
        listen = 256,
        port,
        once,
        swap,
        send_ints,
        send_floats,
        send_doubles,
        send_bytes,
        send_string,
        terminator,
        echo_datagrams,
        datagram_port,
        idle_timeout,
        max_connections,
        json,
        help,
        version,
    };
    static const option long_options[] = {
        {"listen", required_argument, nullptr, listen},
        {"port", required_argument, nullptr, port},
        {"once", no_argument, nullptr, once},
        {"swap", no_argument, nullptr, swap},
        {"send-ints", required_argument, nullptr, send_ints},
        {"send-floats", required_argument, nullptr, send_floats},
        {"send-doubles", required_argument, nullptr, send_doubles},
        {"send-bytes", required_argument, nullptr, send_bytes},
        {"send-string", required_argument, nullptr, send_string},
        {"terminator", required_argument, nullptr, terminator},
        {"echo-datagrams", no_argument, nullptr, echo_datagrams},
        {"datagram-port", required_argument, nullptr, datagram_port},
        {"idle-timeout", required_argument, nullptr, idle_timeout},
        {"max-connections", required_argument, nullptr, max_connections},
        {"json", no_argument, nullptr, json},
        {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    bool datagram_port_given = false;
    opterr = 0;  // the messages are ours
    optind = 0;
    int chosen;
    while ((chosen = getopt_long(argc, argv, ":", long_options, nullptr)) != -1) {
        // The option as it was written, for the messages.
        const std::string written = argv[optind - 1];
        const char* value = optarg;
        bool ok = true;
        switch (chosen) {
            case help:
                return Parsed::help;
            case version:
                return Parsed::version;
            case ':':
                error = written + " needs a value";
                return Parsed::error;
            case '?':
                error = "unknown option '" + written + "'";
                return Parsed::error;
            case once:
                options.once = true;
                break;
            case swap:
                options.swap = true;
                break;
            case echo_datagrams:
                options.echo_datagrams = true;
                break;
            case json:
                options.json = true;
                break;
            case listen: {
                const sysio::ErrorOr<std::uint32_t> address = sysio::parse_ipv4(value);
                if (address.ok()) options.listen.address = address.value;
                ok = address.ok();
                break;
            }
            case port:
                ok = parse_port(value, options.listen.port);
                break;
            case datagram_port:
                ok = parse_port(value, options.datagram_port);
                datagram_port_given = true;
                break;
            case idle_timeout:
                ok = parse_number(std::string_view(value), options.idle_timeout_seconds) &&
                     options.idle_timeout_seconds >= 0 &&
                     options.idle_timeout_seconds <= max_idle_timeout_seconds;
                break;
            case max_connections:
                ok = parse_number(std::string_view(value), options.max_connections) &&
                     options.max_connections >= 1 && options.max_connections <= most_connections;
                break;
            case terminator: {
                std::uint8_t byte = 0;
                ok = parse_number(std::string_view(value), byte);
                options.terminator = byte;
                break;
            }
            case send_ints:
                ok = add_numeric<std::int32_t>(value, "ints", options);
                break;
            case send_floats:
                ok = add_numeric<float>(value, "floats", options);
                break;
            case send_doubles:
                ok = add_numeric<double>(value, "doubles", options);
                break;
            case send_bytes:
                ok = add_numeric<std::uint8_t>(value, "bytes", options);
                break;
            case send_string: {
                SendStep step;
                step.payload.assign(value, value + std::strlen(value));
                step.is_string = true;
                step.description = "string ";
                append_quoted(step.description, step.payload.data(), step.payload.size());
                options.sends.push_back(std::move(step));
                break;
            }
        }
        if (!ok) {
            // The option's own name, also when it was abbreviated or given
            // as --name=value.
            const option* named = long_options;
            while (named->val != chosen) ++named;
            error = "bad value '" + std::string(value) + "' for --" + named->name;
            return Parsed::error;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return Parsed::error;
    }

    if (datagram_port_given && !options.echo_datagrams) {
        error = "--datagram-port needs --echo-datagrams";
        return Parsed::error;
    }
    // Each echo would come back to the receiver itself, for ever.
    if (options.echo_datagrams && options.datagram_port == options.listen.port) {
        error = "--echo-datagrams would echo to itself: the datagram port " +
                std::to_string(options.datagram_port) + " is the listening port";
        return Parsed::error;
    }
    // The terminator and the byte order apply to every send, wherever on the
    // command line they were given, so the payloads are finished only now.
    for (SendStep& step : options.sends) {
        if (step.is_string) {
            step.payload.push_back(options.terminator);
            step.description += " + terminator " + std::to_string(options.terminator);
        }
        if (options.swap) reverse_elements(step);
    }
    return Parsed::run;
}

}  // namespace relay
