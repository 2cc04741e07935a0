// Files: opening without blocking, reading and writing, with EINTR
// retried and short transfers followed up. Each call gives the Error of the
// system call that failed, its errno saved at once, or what it made.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"

#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace toolbox {

// Opens `path` for reading with O_NONBLOCK, so that a FIFO or a device opens
// at once and its type can be checked (file_status) before anything waits on
// it. Reads of a regular file are not affected by the flag.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> open_for_reading(const char* path);

// Opens `path` for reading as a stream of any kind, waiting as a plain
// open does: a FIFO opens once a writer has it open.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> open_stream_for_reading(const char* path);

[[nodiscard]] sysio::ErrorOr<struct stat> file_status(const sysio::Fd& file);

// Whether the descriptor `fd` is a terminal, where a person watches.
bool is_terminal(int fd);

// Reads until `size` bytes are in `buffer` or the file ends: how many
// arrived.
[[nodiscard]] sysio::ErrorOr<std::size_t> read_up_to(const sysio::Fd& file, void* buffer,
                                                     std::size_t size);

// One read of at most `size` bytes into `buffer`: how many arrived, 0 at
// the end of the file. A regular file gives less than asked only at its end.
[[nodiscard]] sysio::ErrorOr<std::size_t> read_once(const sysio::Fd& file, void* buffer,
                                                    std::size_t size);

// Writes all `size` bytes, following up short writes; on a non-blocking
// descriptor that is full it waits (poll) until it takes more.
[[nodiscard]] sysio::Error write_all(int fd, const void* data, std::size_t size);

// Writes all the parts, one after the other, in as few calls as writev
// allows, as write_all does.
[[nodiscard]] sysio::Error write_all_of(int fd, std::span<const std::string_view> parts);

}  // namespace toolbox
