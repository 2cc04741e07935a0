// One of the errors a report lists: a file, archive member or operand that
// gave no object, and why. Data of the report, like its objects.
#pragma once

#include <string>

namespace symdeps {

struct ReportedError {
    std::string path;
    std::string message;
};

}  // namespace symdeps
