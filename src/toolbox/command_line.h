// What the tools' command lines have in common: what one asks for, the
// answers to --help and --version, and the words of a usage error, as users
// of getopt_long programs know them:
//
//   PROGRAM: what is wrong
//   Try 'PROGRAM --help' for more information.
//
// on standard error, and exit status 2.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>

namespace toolbox {

// A command line that is good asks for a run, for one of the two texts, or
// for the list of long options the shell's completion offers.
enum class Request { run, help, version, list_options };

inline constexpr int usage_error_status = 2;

// Writes the usage error, `message` its first line, and gives its exit
// status. An empty message writes the second line alone: getopt_long has
// written the first in its own words.
int report_usage_error(std::string_view program, std::string_view message);

// Writes `text` on standard output and gives the exit status: 0, or 1 when
// the text did not get out (a full disk, a closed pipe), which is then said
// on standard error.
int write_answer(std::string_view program, std::string_view text);

// Whether the command line is `PROGRAM --list-options`, the question of the
// shell's completion. It is no getopt_long option, so that no abbreviation
// of a user's option becomes ambiguous with it, and --help leaves it out.
bool asks_for_option_list(int argc, char** argv);

// The long options of a getopt_long table (ended by its all-zero entry),
// one a line: "--name", or "--name=" when it takes a value.
std::string long_option_list(std::span<const option> table);

// "0 to 65535": the range of a number option, for its bad value's message.
template <typename Number>
std::string number_range(Number least, Number most) {
    // Unary + shows a byte as a number rather than as a character.
    return std::to_string(+least) + " to " + std::to_string(+most);
}

}  // namespace toolbox
