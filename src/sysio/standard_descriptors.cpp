#include "sysio/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sysio {

bool ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number, which is `fd` itself: every
        // lower one is open by now.
        int opened;
        do {
            opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        } while (opened == -1 && errno == EINTR);
        if (opened == -1) return false;
        if (opened != fd) {
            (void)close(opened);
            return false;
        }
    }
    return true;
}

}  // namespace sysio
