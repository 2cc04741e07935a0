// Bringing one file's bytes into memory: small files are read into a buffer
// that is reused from file to file, large ones are mapped, so that a file
// that is refused after its first bytes costs no more than a small one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolbox/mapping.h"
#include "toolbox/result.h"

namespace symdeps {

// A file's error when it was cut short while it was read.
inline constexpr std::string_view shrank_while_read = "file shrank while it was read";

class FileLoader {
public:
    // A view of the file's bytes, valid until the next call, or why the file
    // could not be read. Anything but a regular file is refused before any
    // call that could wait.
    toolbox::Result<std::span<const std::byte>> load(const std::string& path);

    // Whether part of the file last loaded was gone when its bytes were read
    // (they read as zeros then): what was made of them is to be dropped.
    bool cut_short() const { return mapping_.cut_short(); }

    // The mapping of the file last loaded, if it was mapped, handed over:
    // the loader keeps none of it.
    toolbox::Mapping take_mapping() { return std::move(mapping_); }

private:
    std::vector<std::byte> buffer_;
    toolbox::Mapping mapping_;
};

}  // namespace symdeps
