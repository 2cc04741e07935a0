// How the client reports a failure: the public record filled from the one
// kept inside, and the error line.
#pragma once

#include <pathrelay/client.h>

#include "sysio/failure.h"

#include <cerrno>
#include <cstdio>

namespace client_detail {

using Failure = sysio::Failure<const char*>;

// Writes "label: <system error text>" to standard error for `error`.
inline void report_failure(const char* label, int error) {
    errno = error;
    std::perror(label);
}

// ClientError as it has always been filled: a wait limit that passed is a
// failure like any other, with the errno a timed-out socket call gives, and
// the end of the stream is the server's doing.
inline ClientError public_error(const Failure& failure) {
    using Cause = ClientError::Cause;
    const auto moved = static_cast<long long>(failure.bytes_moved);
    switch (failure.cause) {
        case Failure::Cause::none:
            return {};
        case Failure::Cause::system:
            return {Cause::system, failure.step, failure.error.number, moved};
        case Failure::Cause::timed_out:
            return {Cause::system, failure.step, ETIMEDOUT, moved};
        case Failure::Cause::ended:
            return {Cause::closed_by_server, failure.step, 0, moved};
        case Failure::Cause::lookup:
            return {Cause::lookup, failure.step, failure.error.number};
        case Failure::Cause::refused:
            return {Cause::refused, failure.step};
    }
    return {};
}

// A stream that stopped moving, by the wait limit or by the system's own
// (ETIMEDOUT), is out of step with the server for good.
inline bool timed_out(const Failure& failure) {
    return failure.cause == Failure::Cause::timed_out ||
           (failure.cause == Failure::Cause::system && failure.error.number == ETIMEDOUT);
}

}  // namespace client_detail
