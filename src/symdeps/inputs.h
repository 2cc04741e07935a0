// Turning operands into object files and object files into bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_error.h"

namespace symdeps {

// An operand names an object file, a directory (the *.o files in it, in
// name order) or, as @FILE, a list of paths one per line. The last two keep
// sets of many thousands of objects clear of the limit on argument length.
// Operands that cannot be expanded are added to `errors`.
std::vector<std::string> expand_operands(std::span<const std::string_view> operands,
                                         std::vector<FileError>& errors);

// The module an object belongs to: its file name without ".o".
std::string module_name(std::string_view path);

// Reads whole files with one read each into a buffer that is reused from
// file to file, so a run over many small objects allocates almost nothing.
class FileLoader {
public:
    // On success `bytes` views the file until the next call; otherwise the
    // result says why the file could not be read.
    std::string load(const std::string& path, std::span<const std::byte>& bytes);

private:
    std::vector<std::byte> buffer_;
};

}  // namespace symdeps
