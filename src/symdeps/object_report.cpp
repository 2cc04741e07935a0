#include "symdeps/object_report.h"

namespace symdeps {

void ObjectReporter::add_report(ObjectInfo& object, Arena& arena) {
    if (format_ == Format::dot) return;
    const bool text = format_ == Format::text;
    if (target_ != object.target) {
        target_ = object.target;
        target_text_ = text ? text_target(object.target) : json_target(object.target);
    }
    scratch_.clear();
    if (text)
        append_text_object(scratch_, object, target_text_);
    else
        append_json_object(scratch_, object, target_text_);
    object.report = arena.copy(scratch_);
}

}  // namespace symdeps
