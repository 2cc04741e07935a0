// Bringing one file's bytes into memory: small files are read into a buffer
// that is reused from file to file, large ones are mapped, so that a file
// that is refused after its first bytes costs no more than a small one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "file_io.h"

namespace symdeps {

class FileLoader {
public:
    // On success `bytes` views the file until the next call; otherwise the
    // result says why the file could not be read. Anything but a regular file
    // is refused before any call that could wait.
    std::string load(const std::string& path, std::span<const std::byte>& bytes);

private:
    std::vector<std::byte> buffer_;
    sysio::Mapping mapping_;
};

}  // namespace symdeps
