// How a system call failed.
#pragma once

#include <utility>

namespace sysio {

// A system call that failed for good: which one, and errno as it was the
// moment it returned, before anything else could change it. Empty (no call)
// when nothing failed.
struct Error {
    const char* call = nullptr;
    int number = 0;

    explicit operator bool() const noexcept { return call != nullptr; }
};

// What a call that makes something gives back: the thing it made, or the
// Error of the call that failed (and then a value left as default-made).
template <typename T>
struct ErrorOr {
    T value{};
    Error error;

    ErrorOr() = default;
    ErrorOr(T made) : value(std::move(made)) {}
    ErrorOr(Error failed) : error(failed) {}

    bool ok() const noexcept { return !error; }
};

}  // namespace sysio
