// The benchmark's one way to give up: a message on standard error and
// status 1 (the servers it started die with it, see server_process.h).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace receiver_bench {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "bench-receiver: %s\n", what.c_str());
    std::exit(1);
}

// A system call that failed, with errno's text.
[[noreturn]] inline void fail_system(const char* call) {
    fail(std::string(call) + ": " + std::strerror(errno));
}

}  // namespace receiver_bench
