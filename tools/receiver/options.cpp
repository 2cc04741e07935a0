/*
 * Turns the command line into Options in two passes. The loop in parse_options() reads the
 * arguments from left to right, stores settings and adds one SendStep for each --send option, with
 * a payload in native byte order and a description for the report. The payloads are finished after
 * the loop, when terminator and swap are final. The first bad argument ends the parse with a
 * message in error; options may then be partly filled, so use it only after Parsed::run.
 */
#include "options.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace relay {

// The defaults quoted here are text only: parse_options() sets none and keeps what options already
// holds, so a changed default must be changed here too.
const char usage_text[] =
    "Usage: relay-receiver [OPTION]...\n"
    "Reference receiving server for pathrelay clients. Serves one TCP connection\n"
    "at a time: takes the opening byte, sends the transfers given by the --send\n"
    "options, then reads report rounds (int code, int length, path bytes, int\n"
    "length, path bytes) until the client closes the stream. Every transfer is\n"
    "closed by the acknowledgement exchange; the receiver's own byte is 0x2A.\n"
    "\n"
    "  --listen ADDR        IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N             TCP port (default 7010); 0 lets the system choose,\n"
    "                       and the listening line shows the port\n"
    "  --once               end after the first connection\n"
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
    "\n"
    "Exit status: 0 when every connection served ended cleanly, 1 when one did\n"
    "not, 2 on a usage or setup error. SIGINT and SIGTERM stop the receiver.\n";

namespace {

// Accepts text only when from_chars() uses it up to the last character and the value fits Number.
// So 12x, +5, a leading space and empty text are refused; for a byte, so are 256, which is out of
// range, and -1, since an unsigned type takes no sign.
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
        // Without this check the loop would end normally on the emptied text and accept "1," as a
        // list of one.
        if (text.empty()) return false;  // a trailing comma
    }
    return true;
}

void append_value(std::string& out, std::int32_t value) { out += std::to_string(value); }
// to_string() takes the byte as an int and writes 65 as "65"; adding the byte itself to the string
// would append the letter A.
void append_value(std::string& out, std::uint8_t value) { out += std::to_string(value); }
// Floats come here too, by promotion. %g keeps six significant digits, so 3.14159265 is reported
// as 3.14159 while the payload holds the value as parsed.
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
    // The payload size has to be a multiple of a nonzero element_size, or the iterator would miss
    // the end. On a little-endian machine the int 1 turns from 01 00 00 00 into 00 00 00 01.
    for (auto element = payload.begin(); element != payload.end(); element += step.element_size) {
        std::reverse(element, element + step.element_size);
    }
}

template <typename Number>
bool add_numeric(const char* text, const char* type, Options& options) {
    // Parsed into a local vector first, so a bad element leaves no half-built step in
    // options.sends.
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
    bool datagram_port_given = false;

    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        // Returns at once, so later arguments are not checked, while an error in an earlier one
        // has already ended the parse.
        if (option == "--help") return Parsed::help;
        if (option == "--once") {
            options.once = true;
            continue;
        }
        if (option == "--swap") {
            options.swap = true;
            continue;
        }
        if (option == "--echo-datagrams") {
            options.echo_datagrams = true;
            continue;
        }

        static constexpr std::string_view with_value[] = {
            "--listen",     "--port",        "--send-ints",  "--send-floats",  "--send-doubles",
            "--send-bytes", "--send-string", "--terminator", "--datagram-port"};
        // The name is checked before the value is fetched, so an unknown option at the end of the
        // line is reported as unknown, not as lacking a value. A name added to the table also
        // needs a branch below, or it falls into the final else and is sent as a string.
        if (std::find(std::begin(with_value), std::end(with_value), option) ==
            std::end(with_value)) {
            error = "unknown option '" + std::string(option) + "'";
            return Parsed::error;
        }
        if (i + 1 == argc) {
            error = std::string(option) + " needs a value";
            return Parsed::error;
        }
        // Takes the next argument whatever it looks like, so --send-string --help sends the text
        // --help.
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--listen") {
            ok = parse_address(value, options.listen.address);
        } else if (option == "--port") {
            ok = parse_port(value, options.listen.port);
        } else if (option == "--datagram-port") {
            ok = parse_port(value, options.datagram_port);
            datagram_port_given = true;
        } else if (option == "--terminator") {
            std::uint8_t byte = 0;
            ok = parse_number(std::string_view(value), byte);
            options.terminator = byte;
        } else if (option == "--send-ints") {
            ok = add_numeric<std::int32_t>(value, "ints", options);
        } else if (option == "--send-floats") {
            ok = add_numeric<float>(value, "floats", options);
        } else if (option == "--send-doubles") {
            ok = add_numeric<double>(value, "doubles", options);
        } else if (option == "--send-bytes") {
            ok = add_numeric<std::uint8_t>(value, "bytes", options);
        } else {  // --send-string
            SendStep step;
            step.payload.assign(value, value + std::strlen(value));
            step.is_string = true;
            step.description = "string ";
            append_quoted(step.description, step.payload.data(), step.payload.size());
            options.sends.push_back(std::move(step));
        }
        if (!ok) {
            error = "bad value '" + std::string(value) + "' for " + std::string(option);
            return Parsed::error;
        }
    }

    // Tested after the loop, so that the two options may come in either order.
    if (datagram_port_given && !options.echo_datagrams) {
        error = "--datagram-port needs --echo-datagrams";
        return Parsed::error;
    }
    // The terminator and the byte order apply to every send, wherever on the
    // command line they were given, so the payloads are finished only now.
    for (SendStep& step : options.sends) {
        if (step.is_string) {
            // Only strings get the terminator: with terminator 10, the text hi becomes the bytes
            // 68 69 0A.
            step.payload.push_back(options.terminator);
            step.description += " + terminator " + std::to_string(options.terminator);
        }
        if (options.swap) reverse_elements(step);
    }
    return Parsed::run;
}

}  // namespace relay
