// The layer's results as short texts, so that a table of cases can say
// what each one must come to and a failure shows what it came to instead.
#pragma once

#include "sysio/stream.h"
#include "sysio/wait.h"

#include <cstring>
#include <string>

namespace sysio_test {

inline std::string text_of(const sysio::Error& error) {
    if (!error) return "no error";
    return std::string(error.call) + ": " + strerrorname_np(error.number);
}

inline std::string text_of(const sysio::ErrorOr<sysio::Wait>& waited) {
    if (!waited.ok()) return "failed: " + text_of(waited.error);
    return waited.value == sysio::Wait::ready ? "ready" : "timed out";
}

inline std::string text_of(const sysio::Transfer& transfer) {
    const std::string moved = std::to_string(transfer.moved);
    switch (transfer.outcome) {
        case sysio::Transfer::Outcome::complete:
            return "complete " + moved;
        case sysio::Transfer::Outcome::ended:
            return "ended after " + moved;
        case sysio::Transfer::Outcome::timed_out:
            return "timed out after " + moved;
        case sysio::Transfer::Outcome::failed:
            return "failed after " + moved + ": " + text_of(transfer.error);
    }
    return "unknown outcome";
}

}  // namespace sysio_test
