// A file or operand that could not be read, and why.
#pragma once

#include <string>

namespace symdeps {

struct FileError {
    std::string path;
    std::string message;
};

}  // namespace symdeps
