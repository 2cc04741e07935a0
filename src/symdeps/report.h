// The three output formats of a run: plain text, JSON and Graphviz.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "symdeps/depgraph.h"
#include "symdeps/object.h"
#include "symdeps/output.h"
#include "symdeps/reported_error.h"

namespace symdeps {

struct Report {
    std::span<const ObjectInfo> objects;
    std::span<const TargetSet> sets;
    std::span<const ReportedError> errors;
    bool demangle = false;  // C++ symbol names as `nm -C` shows them
    unsigned jobs = 1;      // the threads that may make the tables' text
};

enum class Format { text, json, dot };

// Writes the whole report to `output`, which the caller flushes.
void write_report(const Report& report, Format format, Output& output);

void write_text(const Report& report, Output& output);
void write_json(const Report& report, Output& output);
void write_dot(const Report& report, Output& output);

// What the text and JSON formats write of a target, the same for each of
// its objects, and then of one object, after its target's text.
std::string text_target(const Target& target);
std::string json_target(const Target& target);
// Both call `out`'s boundary between the object's needs and exports, and
// show symbol names demangled when `demangle` says so.
void append_text_object(Output& out, const ObjectInfo& object, std::string_view target,
                        bool demangle);
void append_json_object(Output& out, const ObjectInfo& object, std::string_view target,
                        bool demangle);

// Names come from untrusted string tables: the text and DOT formats write
// them as toolbox::append_printable does, JSON as toolbox::append_json_string.

}  // namespace symdeps
