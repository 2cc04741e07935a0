// What the tools' command lines have in common: what one asks for, and the
// words of a usage error, as users of getopt_long programs know them:
//
//   PROGRAM: what is wrong
//   Try 'PROGRAM --help' for more information.
//
// on standard error, and exit status 2.
#pragma once

#include <string_view>

namespace toolbox {

// A command line that is good asks for a run, or for one of the two texts.
enum class Request { run, help, version };

inline constexpr int usage_error_status = 2;

// Writes the usage error, `message` its first line, and gives its exit
// status. An empty message writes the second line alone: getopt_long has
// written the first in its own words.
int report_usage_error(std::string_view program, std::string_view message);

}  // namespace toolbox
