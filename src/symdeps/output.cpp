#include "symdeps/output.h"

#include "toolbox/files.h"

namespace symdeps {

bool Output::flush() {
    if (fd_ >= 0 && error_ == 0 && !text_.empty())
        error_ = toolbox::write_all(fd_, text_.data(), text_.size());
    text_.clear();
    return error_ == 0;
}

}  // namespace symdeps
