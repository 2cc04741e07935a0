// Where the receiver's lines go: report lines to standard output, error
// lines to standard error, each written whole.
#pragma once

#include <string>

namespace relay {

class Report {
public:
    // A report line, without its newline.
    void line(std::string text);
    // An error line or a note about the receiver itself, without its newline.
    void error(std::string text);
};

}  // namespace relay
