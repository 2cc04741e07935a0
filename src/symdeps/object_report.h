// Each object's own part of the report, made as soon as the object is read:
// the thread that read it still has it at hand, and the threads make these
// parts side by side where the report itself is written by one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "symdeps/arena.h"
#include "symdeps/object.h"
#include "symdeps/report.h"

namespace symdeps {

class ObjectReporter {
public:
    ObjectReporter(Format format, bool demangle) : format_(format), demangle_(demangle) {}

    // Sets the object's `report`, kept in `arena`, unless its names are so
    // many or so long that it is better made a piece at a time when the
    // report is written (its `report` is left empty then). The graph has no
    // part of its own per object: its objects are written with their sets.
    void add_report(ObjectInfo& object, Arena& arena);

private:
    Format format_;
    bool demangle_;
    // The text of the last object's target, which the next most often shares.
    std::optional<Target> target_;
    std::string target_text_;
    Output scratch_ = Output::collecting();
};

}  // namespace symdeps
