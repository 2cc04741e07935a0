#include "toolbox/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace toolbox {

sysio::ErrorOr<sysio::Fd> open_for_reading(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return sysio::Error{"open", errno};
    return sysio::Fd(fd);
}

sysio::ErrorOr<struct stat> file_status(const sysio::Fd& file) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return sysio::Error{"fstat", errno};
    return status;
}

sysio::ErrorOr<std::size_t> read_up_to(const sysio::Fd& file, void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::read(file.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysio::Error{"read", errno};
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

sysio::Error write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {"write", errno};
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace toolbox
