/*
 * Wraps file calls so that they return 0 or an errno value, with results in out-parameters, and
 * counts the processors this process may run on.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace sysio {

int open_for_reading(const char* path, Fd& out) {
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO that has no writer would block; O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    out = Fd(fd);
    return 0;
}

int file_status(const Fd& file, struct stat& out) {
    return ::fstat(file.get(), &out) == 0 ? 0 : errno;
}

int read_up_to(const Fd& file, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::read(file.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // End of file is no error: the caller gets 0 and sees `done` below `size`.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write may take only part: after 300 of 1,000 bytes, the next pass offers the remaining
        // 700.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

unsigned usable_processors() {
    cpu_set_t set;
    // The affinity mask can hold fewer processors than are online, so it is asked first; the
    // online count is the fallback, and 1 the last resort.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace sysio
