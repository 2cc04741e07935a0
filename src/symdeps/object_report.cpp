/*
 * Formats an object's part of the report in a reused scratch buffer and leaves a copy in the
 * arena, unless the format or the object's size rules that out.
 */
#include "symdeps/object_report.h"

namespace symdeps {
namespace {

// An object whose names add up to more than this is not made ahead.
constexpr std::size_t most_made_ahead = 256 << 10;

// Counts name bytes alone, as a cheap measure of the text to come.
std::size_t name_bytes(const ObjectInfo& object) {
    std::size_t total = 0;
    for (const std::string_view need : object.needs) total += need.size();
    for (const Export& e : object.exports) {
        total += e.record_symbol.size() + e.name_field.size();
        if (e.address) total += e.address->symbol.size();
    }
    return total;
}

}  // namespace

void ObjectReporter::add_report(ObjectInfo& object, Arena& arena) {
    object.report = {};
    if (format_ == Format::dot || name_bytes(object) > most_made_ahead) return;
    const bool text = format_ == Format::text;
    // An empty target_ equals no target, so the first object always fills the text.
    if (target_ != object.target) {
        target_ = object.target;
        target_text_ = text ? text_target(object.target) : json_target(object.target);
    }
    scratch_.text().clear();
    if (text)
        append_text_object(scratch_, object, target_text_, demangle_);
    else
        append_json_object(scratch_, object, target_text_, demangle_);
    // Copied because the next object overwrites the scratch text.
    object.report = arena.copy(scratch_.text());
}

}  // namespace symdeps
