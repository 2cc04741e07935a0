#include "toolbox/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace toolbox {

int open_for_reading(const char* path, sysio::Fd& out) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    out = sysio::Fd(fd);
    return 0;
}

int file_status(const sysio::Fd& file, struct stat& out) {
    return ::fstat(file.get(), &out) == 0 ? 0 : errno;
}

int read_up_to(const sysio::Fd& file, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::read(file.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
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
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace toolbox
