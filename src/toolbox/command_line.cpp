/*
 * Builds the short texts of a command line and returns exit statuses for the caller to pass on;
 * nothing here ends the process. Answers go to standard output, usage errors and failed writes to
 * standard error.
 */
#include "toolbox/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace toolbox {

int report_usage_error(std::string_view program, std::string_view message) {
    std::string text;
    if (!message.empty()) {
        text.append(program).append(": ").append(message).append("\n");
    }
    text.append("Try '").append(program).append(" --help' for more information.\n");
    // Nothing more can be said when standard error itself fails.
    (void)std::fputs(text.c_str(), stderr);
    return usage_error_status;
}

int write_answer(std::string_view program, std::string_view text) {
    // Cleared so that an older errno is not given as the reason; if it is still 0 after a failure,
    // the message says only that the write failed.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Standard output to a file is buffered: the write fails only here.
    if (std::fflush(stdout) == 0 && written) return 0;
    const int error = errno;
    std::string message(program);
    message.append(": writing to standard output: ")
        .append(error ? std::strerror(error) : "the write failed")
        .append("\n");
    (void)std::fputs(message.c_str(), stderr);
    return 1;
}

bool asks_for_option_list(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], "--list-options") == 0;
}

std::string long_option_list(std::span<const option> table) {
    std::string list;
    for (const option& entry : table) {
        // The entry without a name ends the list, even if the span goes on after it.
        if (entry.name == nullptr) break;
        list.append("--").append(entry.name);
        // An option whose value is optional is listed without the equals sign.
        if (entry.has_arg == required_argument) list += '=';
        list += '\n';
    }
    return list;
}

}  // namespace toolbox
