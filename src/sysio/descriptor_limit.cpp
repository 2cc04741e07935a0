/*
 * Reads the process's limit on open descriptors and raises the soft limit up to the hard one on
 * request, giving both as plain counts.
 */
#include "sysio/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace sysio {
namespace {

long as_count(rlim_t value) {
    constexpr long most = 1L << 30;  // beyond any descriptor table
    // Unlimited is tested by name and anything larger than most is capped, so the cast to long
    // cannot overflow.
    return value == RLIM_INFINITY || value > static_cast<rlim_t>(most) ? most
                                                                       : static_cast<long>(value);
}

}  // namespace

ErrorOr<DescriptorLimit> descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == -1) return Error{"getrlimit", errno};
    return DescriptorLimit{as_count(limit.rlim_cur), as_count(limit.rlim_max)};
}

ErrorOr<DescriptorLimit> raise_descriptor_limit(long needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == -1) return Error{"getrlimit", errno};
    // All or nothing: with soft 1024, hard 4096 and 2000 needed, the soft limit becomes 4096.
    // Needing 10000 gives 4096 as well and no error, so the caller must compare the result.
    if (as_count(limit.rlim_cur) < needed && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == -1) return Error{"setrlimit", errno};
    }
    return DescriptorLimit{as_count(limit.rlim_cur), as_count(limit.rlim_max)};
}

}  // namespace sysio
