#include "symdeps/output.h"

#include <cstring>

#include "toolbox/files.h"

namespace symdeps {

void Output::write_out() {
    if (fd_ >= 0 && !failed_ && !text_.empty())
        failed_ = toolbox::write_all(fd_, text_.data(), text_.size());
    text_.clear();
}

toolbox::Result<void> Output::flush() {
    write_out();
    if (failed_) return toolbox::failure(std::strerror(failed_.number));
    return {};
}

}  // namespace symdeps
