/*
 * Turns the command line into an Options object, or into a request for help, version or the option
 * list, or into a usage error. getopt_long maps each option to a number in one table, a switch on
 * that number stores the value, and the helpers hand back an empty string on success or the
 * wording of what the option takes. Sends are queued in command-line order with native bytes, then
 * finished after the loop, when terminator and byte order are known. Checks between options also
 * wait until then; main compares the datagram port again once bound, since the system may choose
 * the listening port.
 */
#include "receiver/options.h"

#include "sysio/address.h"
#include "toolbox/numbers.h"
#include "toolbox/printable.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace relay {

// Defaults and limits in this text are typed by hand, not taken from Options or the option table,
// so a changed default or a new option has to be entered here as well.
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
    "  --transfer-timeout SECONDS\n"
    "                       end a connection whose transfer is not complete,\n"
    "                       from its first byte to the acknowledgement, within\n"
    "                       that long, however its bytes trickle (default 60;\n"
    "                       0: never)\n"
    "  --max-connections N  connections served at once (default 10000, or what\n"
    "                       the descriptor limit allows); one more is closed at\n"
    "                       once, and the refusals are counted on standard error\n"
    "  --json               report one JSON object per line instead of text\n"
    "  --output FILE        append the report lines to FILE (made 0644 when it\n"
    "                       is not there), opened again on SIGHUP\n"
    "  --timestamps         start every text line with the UTC time to the\n"
    "                       millisecond (RFC 3339); with --json, a \"time\" member\n"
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
    "  --echo-rate RATE[/BURST]\n"
    "                       echoes each sender's host gets: RATE a second, BURST\n"
    "                       at once (default 100/20; BURST defaults to RATE/5);\n"
    "                       datagrams beyond it are counted once a second\n"
    "\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "SIGINT and SIGTERM (and SIGHUP without --output) stop the receiver: the\n"
    "connections still open end as stopped. Exit status: 0 once stopped, 1 when\n"
    "the receiver itself failed (its output, for one) or, with --once, when the\n"
    "connection did not end cleanly, 2 on a usage or setup error. Under a service\n"
    "manager it serves the listening socket handed over (LISTEN_PID, LISTEN_FDS)\n"
    "and says READY=1 and STOPPING=1 to NOTIFY_SOCKET.\n";

namespace {

// A day: beyond it a limit is a typing error rather than a wish.
constexpr int max_idle_timeout_seconds = 86400;
// A connection is a little state in an event loop, and the descriptor limit
// bounds them anyway; this keeps a typing error from asking for billions.
constexpr int most_connections = 1 << 20;

// Stores the number `text` holds in `value`, when it holds one from `least`
// to `most`; otherwise gives what the option takes, for the message.
template <typename Number>
std::string parse_into(std::string_view text, Number& value,
                       Number least = toolbox::least_number<Number>(),
                       Number most = toolbox::most_number<Number>()) {
    // On failure value keeps what it held, so a default survives a bad argument. The bounds take
    // part in deducing Number: a bound passed explicitly must have exactly the field's type, or
    // the call does not compile.
    const std::optional<Number> number = toolbox::parse_number(text, least, most);
    if (!number) return "a whole number from " + toolbox::number_range(least, most);
    value = *number;
    return {};
}

// Splits a comma-separated list; an empty list has no elements.
template <typename Number>
bool parse_list(std::string_view text, std::vector<Number>& values) {
    // For "1,-2,3" the passes see "1,-2,3", "-2,3" and "3", and the last one leaves through the
    // break because it finds no comma. Empty text skips the loop and succeeds with no elements. On
    // failure the elements parsed so far stay in values, so a caller must not use them.
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr(0, npos) takes all that is left, so the
        // last element needs no case of its own.
        const std::optional<Number> value = toolbox::parse_number<Number>(text.substr(0, comma));
        if (!value) return false;
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        // Without this test "1,2," would leave empty text after the second comma, end the loop and
        // pass as a list of two.
        if (text.empty()) return false;  // a trailing comma
    }
    return true;
}

// Floats have no overload of their own: float to double is a promotion, which wins over the
// conversions to the integer types.
void append_value(std::string& out, std::int32_t value) { out += std::to_string(value); }
// to_string promotes the byte to int, so 65 is written as "65"; appending the value itself would
// add the character 'A'.
void append_value(std::string& out, std::uint8_t value) { out += std::to_string(value); }
void append_value(std::string& out, double value) {
    char text[32];
    // %g keeps six significant digits, so 1234567 reads 1.23457e+06. That shortens only the
    // description, as the payload takes the bytes of the value itself. The longest results, such
    // as -1.23457e-308, fit the buffer easily.
    std::snprintf(text, sizeof text, "%g", value);
    out += text;
}

// The elements of one --send option in native order, described for the report.
template <typename Number>
SendStep numeric_step(const std::vector<Number>& values, const char* type) {
    // The values 1 and -2 as "ints" give the description "2 ints: 1 -2" and a payload of 8 bytes.
    // An empty list gives "0 ints" without the colon and an empty payload, yet still counts as a
    // step.
    SendStep step;
    step.element_size = sizeof(Number);
    step.description = std::to_string(values.size()) + " " + type;
    if (!values.empty()) step.description += ":";
    for (Number value : values) {
        step.description += ' ';
        append_value(step.description, value);
        // An object's bytes may be read through unsigned char without breaking the aliasing rules.
        // They come out in the host's own order; any reversal is left to reverse_elements.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        step.payload.insert(step.payload.end(), bytes, bytes + sizeof value);
    }
    return step;
}

// Turns each element's bytes around in place; single bytes stay as they are.
void reverse_elements(SendStep& step) {
    auto& payload = step.payload;
    // The loop ends only on landing exactly at end(), so element_size must not be zero and must
    // divide the payload's length. numeric_step ensures this by adding whole elements. A string
    // step keeps the default size of SendStep, which has to be 1 for its text to stay in order.
    for (auto element = payload.begin(); element != payload.end(); element += step.element_size) {
        // With 4-byte elements on a little-endian host, the int 1 goes from 01 00 00 00 to 00 00
        // 00 01.
        std::reverse(element, element + step.element_size);
    }
}

// Adds the send of the list `text`, or gives what the option takes.
template <typename Number>
std::string add_numeric(const char* text, const char* type, Options& options) {
    std::vector<Number> values;
    // The whole list is parsed before anything is queued, so one bad element leaves options.sends
    // as it was.
    if (!parse_list(text, values)) {
        std::string needed = "a comma-separated list of ";
        // Floating-point types are named without a range. The type word serves twice, here in the
        // message and in numeric_step for the description.
        if constexpr (std::is_floating_point_v<Number>) return needed + type;
        return needed + "whole numbers from " +
               toolbox::number_range(toolbox::least_number<Number>(),
                                     toolbox::most_number<Number>());
    }
    // Repeated send options add up, each a step of its own in the order given, whereas a repeated
    // single-value option overwrites the earlier value.
    options.sends.push_back(numeric_step(values, type));
    return {};
}

// The options' own values, past every character an option can be.
enum Long {
    // Starting at 256 keeps these values clear of 'h' and '?', which share the same switch in
    // parse_options.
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
    echo_rate,
    idle_timeout,
    transfer_timeout,
    max_connections,
    json,
    output,
    timestamps,
    version,
};
// The null flag pointers make getopt_long return the last member of the entry, so --help comes
// back as 'h' just like -h. The values must be unique, because the error message looks an option's
// name up by its value. The zeroed entry ends the table for getopt_long.
constexpr option long_options[] = {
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
    {"echo-rate", required_argument, nullptr, echo_rate},
    {"idle-timeout", required_argument, nullptr, idle_timeout},
    {"transfer-timeout", required_argument, nullptr, transfer_timeout},
    {"max-connections", required_argument, nullptr, max_connections},
    {"json", no_argument, nullptr, json},
    {"output", required_argument, nullptr, output},
    {"timestamps", no_argument, nullptr, timestamps},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Built from the table that getopt_long reads, so the list and the accepted options cannot drift
// apart.
std::string option_list() { return toolbox::long_option_list(long_options); }

// Options are filled in as they are met, so after a failure some may already be changed, and only
// Request::run means the object is complete. --help and --version return at once: a bad option
// before them is still reported, while anything after them is not looked at.
toolbox::Result<toolbox::Request> parse_options(int argc, char** argv, Options& options) {
    if (toolbox::asks_for_option_list(argc, argv)) return toolbox::Request::list_options;
    // These flags tell an option that was given from a default, so --datagram-port without
    // --echo-datagrams is refused even when its number equals the default.
    bool datagram_port_given = false;
    bool echo_rate_given = false;
    // getopt_long names the program by argv[0] in its own messages.
    argv[0] = const_cast<char*>(program);
    // Keeps getopt_long printing its own messages, which the '?' case relies on when it returns an
    // empty one.
    opterr = 1;
    // With glibc, zero rather than one resets the scanner completely, so a second call in the same
    // process starts afresh.
    optind = 0;
    int chosen;
    // GNU getopt_long moves plain arguments behind the options as it goes, so optind ends at the
    // first of them.
    while ((chosen = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        // Null for options without an argument; only cases whose table entry says
        // required_argument may read it.
        const char* value = optarg;
        // What the option takes, when its value is not that.
        std::string needed;
        switch (chosen) {
            case 'h':
                return toolbox::Request::help;
            case version:
                return toolbox::Request::version;
            case '?':  // getopt_long has said what is wrong
                // The empty message keeps the error from being described twice.
                return toolbox::failure({});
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
            case timestamps:
                options.timestamps = true;
                break;
            case output:
                options.output = value;
                // An empty name is refused because main reads an empty output as no --output at
                // all, and would then let SIGHUP stop the receiver.
                if (options.output.empty()) needed = "the name of a file";
                break;
            case listen: {
                // The address is stored only when it parses; otherwise the earlier one stays and
                // needed carries the complaint.
                const sysio::ErrorOr<std::uint32_t> address = sysio::parse_ipv4(value);
                if (address.ok())
                    options.listen.address = address.value;
                else
                    needed = "an IPv4 address such as 127.0.0.1";
                break;
            }
            case port:
                needed = parse_into(value, options.listen.port);
                break;
            case datagram_port:
                needed = parse_into(value, options.datagram_port);
                datagram_port_given = true;
                break;
            case echo_rate:
                // Rate and burst are replaced together, and only when the whole text parses.
                if (const std::optional<EchoRate> rate = parse_echo_rate(value)) {
                    options.echo_rate = *rate;
                } else {
                    needed = "RATE or RATE/BURST, each a whole number from " +
                             toolbox::number_range(least_echo_rate, most_echo_rate);
                }
                echo_rate_given = true;
                break;
            case idle_timeout:
                // Zero is let through on purpose, as it stands for no limit; the same holds for
                // the transfer timeout.
                needed =
                    parse_into(value, options.idle_timeout_seconds, 0, max_idle_timeout_seconds);
                break;
            case transfer_timeout:
                needed = parse_into(value, options.transfer_timeout_seconds, 0,
                                    max_idle_timeout_seconds);
                break;
            case max_connections:
                // Starts at 1, since zero has no special meaning here as it has for the timeouts.
                needed = parse_into(value, options.max_connections, 1, most_connections);
                // Set only when the number was accepted, so it marks a limit the user chose as
                // opposed to the default.
                options.max_connections_given = needed.empty();
                break;
            case terminator:
                needed = parse_into(value, options.terminator);
                break;
            case send_ints:
                needed = add_numeric<std::int32_t>(value, "ints", options);
                break;
            case send_floats:
                needed = add_numeric<float>(value, "floats", options);
                break;
            case send_doubles:
                needed = add_numeric<double>(value, "doubles", options);
                break;
            case send_bytes:
                needed = add_numeric<std::uint8_t>(value, "bytes", options);
                break;
            case send_string: {
                SendStep step;
                // The argument's closing NUL is left out, and the terminator is not added yet,
                // because --terminator may still follow. An empty TEXT therefore ends up as the
                // terminator alone.
                step.payload.assign(value, value + std::strlen(value));
                step.is_string = true;
                step.description = "string ";
                toolbox::append_quoted(step.description, value);
                options.sends.push_back(std::move(step));
                break;
            }
        }
        // The one place where a bad value ends parsing, at the first one met. The name search has
        // no end check: cases that can set needed are reached only through values in the table, so
        // a new case must have its entry there.
        if (!needed.empty()) {
            // The option's own name, also when it was abbreviated or given
            // as --name=value.
            const option* named = long_options;
            while (named->val != chosen) ++named;
            return toolbox::failure("bad value '" + toolbox::printable(value) + "' for --" +
                                    named->name + ", which needs " + needed);
        }
    }
    // Reached only when the options themselves were fine; just the first stray argument is named.
    if (optind < argc)
        return toolbox::failure(std::string("unexpected argument '") + argv[optind] + "'");

    if (datagram_port_given && !options.echo_datagrams)
        return toolbox::failure("--datagram-port needs --echo-datagrams");
    if (echo_rate_given && !options.echo_datagrams)
        return toolbox::failure("--echo-rate needs --echo-datagrams");
    // Each echo would come back to the receiver itself, for ever.
    if (options.echo_datagrams && options.datagram_port == options.listen.port)
        return toolbox::failure("--echo-datagrams would echo to itself: the datagram port " +
                                std::to_string(options.datagram_port) + " is the listening port");
    // The terminator and the byte order apply to every send, wherever on the
    // command line they were given, so the payloads are finished only now.
    for (SendStep& step : options.sends) {
        // With --send-string hi --terminator 0 the payload becomes 68 69 00 in hex, and the
        // description gains " + terminator 0".
        if (step.is_string) {
            step.payload.push_back(options.terminator);
            step.description += " + terminator " + std::to_string(options.terminator);
        }
        // Only the payload turns; the description was made from the native values, so the report
        // shows the numbers as they were typed, not as they travel.
        if (options.swap) reverse_elements(step);
    }
    return toolbox::Request::run;
}

}  // namespace relay
