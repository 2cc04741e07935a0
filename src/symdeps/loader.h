// Bringing one file's bytes into memory: small files are read into a buffer
// that is reused from file to file, large ones are mapped, so that a file
// that is refused after its first bytes costs no more than a small one.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "sysio/fd.h"
#include "toolbox/mapping.h"
#include "toolbox/result.h"

namespace symdeps {

// A file's error when it was cut short while it was read.
inline constexpr std::string_view shrank_while_read = "file shrank while it was read";
// And when it grew past what is read into memory.
inline constexpr std::string_view grew_while_read = "file grew while it was read";

class FileLoader {
public:
    // A view of the file's bytes, valid until the next call, or why the file
    // could not be read. Anything but a regular file is refused before any
    // call that could wait or take what it holds.
    toolbox::Result<std::span<const std::byte>> load(const std::string& path);

    // Whether part of the file last loaded was gone when its bytes were read
    // (they read as zeros then): what was made of them is to be dropped.
    bool cut_short() const { return mapping_.cut_short(); }

    // The mapping of the file last loaded, if it was mapped, handed over:
    // the loader keeps none of it.
    toolbox::Mapping take_mapping() { return std::move(mapping_); }

private:
    // A regular file of `size` bytes, at most the largest read, into the
    // buffer.
    toolbox::Result<std::span<const std::byte>> read_whole(const sysio::Fd& file, std::size_t size);

    // Holds the largest file that is read, and one byte more, which tells
    // that a file is larger. Pages the reads never reach are never touched.
    std::unique_ptr<std::byte[]> buffer_;
    toolbox::Mapping mapping_;
};

}  // namespace symdeps
