// The objects' own parts of the report (a text block or a JSON object each,
// which depend on the object alone), made on all threads side by side and
// written in order.
#pragma once

#include "symdeps/output.h"
#include "symdeps/report.h"

namespace symdeps {

// Writes every object's part to `output`, in order, in `format` (text or
// JSON, where the parts stand apart by commas). Pieces of objects are made
// by the threads side by side, each into a buffer of its own that it
// reuses, and written once the pieces before them are.
void write_objects(const Report& report, Format format, Output& output);

}  // namespace symdeps
