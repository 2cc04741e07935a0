/*
 * Small file helpers over raw descriptors, each reporting the call that failed with its errno.
 */
#include "sysio/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sysio {

Error write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return Error{"write", errno};
        }
        // A short count moves the start on: with size 10 and a first write of 4, the next call
        // offers the 6 bytes from offset 4.
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

ErrorOr<bool> same_file(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) == -1 || ::fstat(b, &second) == -1) return Error{"fstat", errno};
    // Inode numbers are unique only within one device.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

ErrorOr<Fd> open_for_append(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1) return Error{"open", errno};
    return Fd(fd);
}

}  // namespace sysio
