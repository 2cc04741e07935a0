// What one input file gave: its object, or an archive's member objects, and
// what of it could not be read.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "file_error.h"
#include "object.h"

namespace symdeps {

struct FileResult {
    std::vector<ObjectInfo> objects;
    std::vector<FileError> errors;
};

// Reads `bytes` as the object of `module`, found at `path` (a file, or
// ARCHIVE(MEMBER)), and adds it or its error to `result`.
void add_object(std::span<const std::byte> bytes, std::string path, std::string module,
                FileResult& result);

}  // namespace symdeps
