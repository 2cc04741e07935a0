// How a system call failed: the one result convention of this layer.
//
// A call that only acts returns its Error; a call that makes something
// returns an ErrorOr of the thing it made. Both are [[nodiscard]], so every
// result is looked at or dropped on purpose, and the name of the call that
// failed travels up with its errno, for the caller to report as it is.
// (Transfer, in stream.h, is the one other result: moving bytes ends in
// counts and in the end of the stream, not only in an Error.)
#pragma once

#include <utility>

namespace sysio {

// A system call that failed for good: which one, and errno as it was the
// moment it returned, before anything else could change it. Empty (no call)
// when nothing failed.
struct [[nodiscard]] Error {
    const char* call = nullptr;
    int number = 0;

    explicit operator bool() const noexcept { return call != nullptr; }
};

// What a call that makes something gives back: the thing it made, or the
// Error of the call that failed (and then a value left as default-made).
template <typename T>
struct [[nodiscard]] ErrorOr {
    T value{};
    Error error;

    ErrorOr() = default;
    ErrorOr(T made) : value(std::move(made)) {}
    ErrorOr(Error failed) : error(failed) {}

    bool ok() const noexcept { return !error; }
};

}  // namespace sysio
