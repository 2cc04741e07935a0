#include "sysio/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sysio {
namespace {

Error open_missing() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number, which is `fd` itself: every
        // lower one is open by now.
        int opened;
        do {
            opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        } while (opened == -1 && errno == EINTR);
        if (opened == -1) return Error{"open /dev/null", errno};
        if (opened != fd) {
            // Only another thread's descriptor, opened meanwhile, could have
            // taken the number.
            (void)::close(opened);
            return Error{"open /dev/null", EBUSY};
        }
    }
    return {};
}

}  // namespace

Error ensure_standard_descriptors(const char* program) {
    const Error error = open_missing();
    if (error) {
        std::fprintf(stderr, "%s: cannot open /dev/null in place of a closed standard descriptor\n",
                     program);
    }
    return error;
}

}  // namespace sysio
