// Writing lines to files, pipes and terminals, and telling files apart.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"

#include <cstddef>

namespace sysio {

// Writes all `size` bytes to `fd`, blocking as the descriptor does:
// short counts are followed up and EINTR retried; stops at the first
// failure. A pipe whose reader has gone gives EPIPE once SIGPIPE is
// ignored.
Error write_all(int fd, const void* data, std::size_t size);

// Whether descriptors `a` and `b` lead to the same file (device and inode),
// as standard output and error do after `>log 2>&1`.
ErrorOr<bool> same_file(int a, int b);

// Opens `path` for appending, creating it with mode 0644 (less the umask)
// when it is not there.
ErrorOr<Fd> open_for_append(const char* path);

}  // namespace sysio
