// Files: opening without blocking, reading and writing, with EINTR
// retried and short transfers followed up. Every call returns 0 or the errno
// value of the call that failed, saved at once.
#pragma once

#include "sysio/fd.h"

#include <sys/stat.h>

#include <cstddef>

namespace toolbox {

// Opens `path` for reading with O_NONBLOCK, so that a FIFO or a device opens
// at once and its type can be checked (file_status) before anything waits on
// it. Reads of a regular file are not affected by the flag.
int open_for_reading(const char* path, sysio::Fd& out);

int file_status(const sysio::Fd& file, struct stat& out);

// Reads until `size` bytes are in `buffer` or the file ends; `done` says how
// many arrived.
int read_up_to(const sysio::Fd& file, void* buffer, std::size_t size, std::size_t& done);

// Writes all `size` bytes, following up short writes.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace toolbox
