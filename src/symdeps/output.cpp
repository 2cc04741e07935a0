#include "symdeps/output.h"

#include <cstring>

#include "toolbox/files.h"

namespace symdeps {

void Output::append_kept(std::string_view part) {
    // A part that follows the last one kept in memory (the objects of one
    // archive, made one after the other) is written with it, however short.
    if (!collecting_ && !pending_.empty() && text_.size() == text_pending_ &&
        pending_.back().kept && pending_.back().kept + pending_.back().size == part.data()) {
        pending_.back().size += part.size();
        kept_size_ += part.size();
        boundary();
        return;
    }
    // Other short parts cost less copied than written from where they lie.
    if (collecting_ || part.size() < 256) {
        text_ += part;
        boundary();
        return;
    }
    if (text_.size() > text_pending_) {
        pending_.push_back({nullptr, text_pending_, text_.size() - text_pending_});
        text_pending_ = text_.size();
    }
    pending_.push_back({part.data(), 0, part.size()});
    kept_size_ += part.size();
    boundary();
}

void Output::write_out() {
    if (fd_ >= 0 && !failed_) {
        if (pending_.empty()) {
            if (!text_.empty()) failed_ = toolbox::write_all(fd_, text_.data(), text_.size());
        } else {
            if (text_.size() > text_pending_)
                pending_.push_back({nullptr, text_pending_, text_.size() - text_pending_});
            // Pointers into text_ are taken only now, when it can no longer grow and move.
            std::vector<std::string_view> parts;
            parts.reserve(pending_.size());
            for (const Pending& p : pending_)
                parts.emplace_back(p.kept ? p.kept : text_.data() + p.start, p.size);
            failed_ = toolbox::write_all_of(fd_, parts);
        }
    }
    // Emptied after a failure too, so later text does not pile up.
    pending_.clear();
    text_pending_ = 0;
    kept_size_ = 0;
    text_.clear();
}

toolbox::Result<void> Output::flush() {
    write_out();
    // failed_ is never reset, so each later flush reports the same error.
    if (failed_) return toolbox::failure(std::strerror(failed_.number));
    return {};
}

}  // namespace symdeps
