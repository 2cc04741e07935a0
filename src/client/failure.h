// How the client reports a failed system call, and takes a wait that timed
// out as one.
#pragma once

#include "sysio/stream.h"

#include <cerrno>
#include <cstdio>

namespace client_detail {

// Writes "label: <system error text>" to standard error for `error`.
inline void report_failure(const char* label, int error) {
    errno = error;
    std::perror(label);
}

// A deadline that passed is a failure like any other here, with the errno a
// timed-out socket call would give.
inline sysio::Transfer timed_out_as_failure(sysio::Transfer transfer) {
    if (transfer.timed_out()) {
        transfer.outcome = sysio::Transfer::Outcome::failed;
        transfer.error = {"poll", ETIMEDOUT};
    }
    return transfer;
}

inline sysio::Transfer failed_wait(const sysio::Wait& wait) {
    const sysio::Error error = wait.outcome == sysio::Wait::Outcome::timed_out
                                   ? sysio::Error{"poll", ETIMEDOUT}
                                   : wait.error;
    return sysio::Transfer{sysio::Transfer::Outcome::failed, 0, error};
}

}  // namespace client_detail
