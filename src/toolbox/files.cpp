/*
 * Opens files for reading and moves bytes through descriptors, carrying on after signals and short
 * transfers. Both ways of opening share open_with and differ only in O_NONBLOCK. Both writers loop
 * until nothing is left and ask write_again what to do about a failed call; it waits for room if
 * the descriptor is full. The readers have no such wait: EAGAIN comes back from them as an error.
 */
#include "toolbox/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sysio/wait.h"

namespace toolbox {

namespace {

sysio::ErrorOr<sysio::Fd> open_with(const char* path, int flags) {
    int fd;
    // Opening a FIFO can wait for a writer, and a signal may interrupt that wait.
    do {
        // O_NOCTTY keeps a terminal opened by path from becoming the controlling terminal;
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd = ::open(path, flags | O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return sysio::Error{"open", errno};
    return sysio::Fd(fd);
}

}  // namespace

sysio::ErrorOr<sysio::Fd> open_for_reading(const char* path) { return open_with(path, O_NONBLOCK); }

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

sysio::ErrorOr<sysio::Fd> open_stream_for_reading(const char* path) { return open_with(path, 0); }

sysio::ErrorOr<struct stat> file_status(const sysio::Fd& file) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return sysio::Error{"fstat", errno};
    return status;
}

sysio::ErrorOr<std::size_t> read_once(const sysio::Fd& file, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return sysio::Error{"read", errno};
    }
}

sysio::ErrorOr<std::size_t> read_up_to(const sysio::Fd& file, void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::read(file.get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A failure after some bytes gives the Error alone: the count is not returned, though the
        // buffer has already been written to.
        if (n < 0) return sysio::Error{"read", errno};
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace {

// Whether a write that failed with `error` is to be tried again: after a
// signal, or once a descriptor left non-blocking by whoever gave it (a
// shell's pipe to a slow reader) takes more. Sets `failed` when not.
bool write_again(int fd, int error, sysio::Error& failed, const char* call) {
    if (error == EINTR) return true;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        // Waiting in poll avoids spinning on a full descriptor. If the wait itself fails, the
        // Error is the wait's, not that of `call`.
        const sysio::ErrorOr<sysio::Wait> waited =
            sysio::wait_writable(fd, sysio::Deadline::never());
        if (waited.ok()) return true;
        failed = waited.error;
        return false;
    }
    failed = {call, error};
    return false;
}

}  // namespace

sysio::Error write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // A size of 0 makes no call, so a bad descriptor goes unreported then.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            sysio::Error failed;
            if (write_again(fd, errno, failed, "write")) continue;
            return failed;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

sysio::Error write_all_of(int fd, std::span<const std::string_view> parts) {
    std::vector<iovec> pieces;
    pieces.reserve(parts.size());
    // Empty parts are left out, so each piece has bytes to write and a list of only empty parts
    // makes no call. The const_cast is there because iovec has a non-const pointer; writev only
    // reads through it.
    for (const std::string_view part : parts)
        if (!part.empty()) pieces.push_back({const_cast<char*>(part.data()), part.size()});
    std::size_t first = 0;
    while (first < pieces.size()) {
        // writev refuses more than IOV_MAX pieces in one call; the rest go in later rounds.
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pieces.data() + first, count);
        if (n < 0) {
            sysio::Error failed;
            if (write_again(fd, errno, failed, "writev")) continue;
            return failed;
        }
        // Past the pieces written whole, into the one written in part.
        auto left = static_cast<std::size_t>(n);
        // With pieces of 3, 5 and 4 bytes and 6 written, the first is passed and 3 bytes are left.
        // The second then starts 3 bytes further on with 2 to go, and the next writev begins
        // there.
        while (first < pieces.size() && left >= pieces[first].iov_len)
            left -= pieces[first++].iov_len;
        // Bytes left over mean that `first` is still a valid index, since writev never reports
        // more than the pieces hold.
        if (left > 0) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return {};
}

}  // namespace toolbox
