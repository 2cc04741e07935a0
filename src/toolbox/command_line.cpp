#include "toolbox/command_line.h"

#include <cstdio>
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

}  // namespace toolbox
