// How the client reports a failed system call.
#pragma once

#include <cerrno>
#include <cstdio>

namespace client_detail {

// Writes "label: <system error text>" to standard error for `error`.
inline void report_failure(const char* label, int error) {
    errno = error;
    std::perror(label);
}

}  // namespace client_detail
