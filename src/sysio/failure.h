// Why an operation of either end of the protocol failed.
//
// The client and the peer keep this one record of a failure, as it was:
// which step, the call and its errno, how many of the step's bytes had
// moved and how many were to. Each fills its public error (ClientError,
// PeerError) from it, in the form that error has always had.
#pragma once

#include "sysio/error.h"
#include "sysio/stream.h"

#include <cstddef>

namespace sysio {

// `Step` is how an end names its steps: the client's labels, as its error
// lines begin ("send ints", "recv ack"), or the peer's place in a transfer.
template <typename Step>
struct [[nodiscard]] Failure {
    enum class Cause {
        none,       // nothing failed
        system,     // a system call failed: `error` says which and why
        ended,      // the other end closed the stream first
        timed_out,  // a wait limit passed with no byte moving
        lookup,     // a host did not resolve: `error` holds the resolver's code
        refused,    // the arguments were refused before anything was tried
    };
    Cause cause = Cause::none;
    Step step{};
    Error error;
    std::size_t bytes_moved = 0;
    std::size_t bytes_expected = 0;

    explicit operator bool() const noexcept { return cause != Cause::none; }

    // Why `transfer` stopped short of the `expected` bytes of `step`; none
    // when it is complete.
    static Failure of(const Transfer& transfer, Step step, std::size_t expected) {
        if (transfer.complete()) return {};
        const Cause cause = transfer.ended()       ? Cause::ended
                            : transfer.timed_out() ? Cause::timed_out
                                                   : Cause::system;
        return {cause, step, transfer.error, transfer.moved, expected};
    }

    // The failed call of `step`; none when `error` is empty.
    static Failure of(const Error& error, Step step) {
        if (!error) return {};
        return {Cause::system, step, error, 0, 0};
    }

    // Arguments `step` refused, of a transfer that was to move `expected`
    // bytes.
    static Failure refused(Step step, std::size_t expected = 0) {
        return {Cause::refused, step, {}, 0, expected};
    }
};

}  // namespace sysio
