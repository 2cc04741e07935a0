// How a system call failed.
#pragma once

namespace sysio {

// A system call that failed for good: which one, and errno as it was the
// moment it returned, before anything else could change it. Empty (no call)
// when nothing failed.
struct Error {
    const char* call = nullptr;
    int number = 0;

    explicit operator bool() const noexcept { return call != nullptr; }
};

}  // namespace sysio
