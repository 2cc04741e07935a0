// The CPU time a process has used, to tell a blocked wait from a spinning one.
#pragma once

#include <sys/resource.h>

namespace test_support {

// User and system time of this process so far, in seconds.
inline double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace test_support
