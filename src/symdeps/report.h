// The three output formats of a run: plain text, JSON and Graphviz.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "depgraph.h"
#include "file_error.h"
#include "object.h"

namespace symdeps {

struct Report {
    std::span<const ObjectInfo> objects;
    std::span<const TargetSet> sets;
    std::span<const FileError> errors;
};

enum class Format { text, json, dot };

// Appends the whole report to `out`, which the caller writes in one go.
void write_report(const Report& report, Format format, std::string& out);

void write_text(const Report& report, std::string& out);
void write_json(const Report& report, std::string& out);
void write_dot(const Report& report, std::string& out);

// Names come from untrusted string tables: control and non-ASCII bytes are
// written as \xNN so that they cannot break a line or a quoted string.
void append_printable(std::string& out, std::string_view name);

}  // namespace symdeps
