// Graphviz: modules are boxes, symbols ellipses; an edge runs from a module
// to each symbol it needs and from a symbol to each module that exports it,
// so a met need reads as a path from the needing module to its provider.
#include <string>
#include <vector>

#include "symdeps/demangle.h"
#include "symdeps/names.h"
#include "symdeps/parallel.h"
#include "symdeps/report.h"
#include "symdeps/shown_name.h"

namespace symdeps {
namespace {

// A DOT string shows its text as the text report does: Graphviz reads a
// backslash in a label as the start of an escape of its own, so the
// printable form's backslashes are escaped once more.
void append_dot_string(std::string& out, std::string_view text) {
    std::string printable;
    append_shown_name(printable, text);
    out += '"';
    for (const char c : printable) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Node names carry the set and the index, because a module name can occur in
// several sets and a symbol name in several sets.
std::string object_node(std::size_t object) { return "o" + std::to_string(object); }
std::string symbol_node(std::size_t set, std::size_t row) {
    return "s" + std::to_string(set) + "_" + std::to_string(row);
}

void append_set(Output& output, const Report& report, const TargetSet& set, std::size_t number) {
    std::string& out = output.text();
    out += "  subgraph cluster_" + std::to_string(number) + " {\n    label=";
    append_dot_string(out, target_description(set.target));
    out += ";\n";
    for (const std::size_t object : set.objects) {
        out += "    " + object_node(object) + " [shape=box, label=";
        append_dot_string(out, report.objects[object].module);
        out += "];\n";
        output.boundary();
    }
    // The symbols and their edges in pieces side by side, written in order.
    const Pieces rows = pieces_for(set.rows.size(), report.jobs, 256);
    std::vector<Apart<std::string>> pieces(rows.number());
    parallel_for(report.jobs, pieces.size(), [&](std::size_t p) {
        std::string& piece = pieces[p].value;
        thread_local std::string storage;
        for (std::size_t r = rows.begin(p); r < rows.end(p); ++r) {
            const SymbolRow& row = set.rows[r];
            const std::string node = symbol_node(number, r);
            piece += "    " + node + " [shape=ellipse, label=";
            append_dot_string(piece, report.demangle ? demangle(row.symbol, storage) : row.symbol);
            if (row.unmet()) piece += ", style=dashed, color=red";
            if (row.exported_twice()) piece += ", color=orange";
            piece += "];\n";
            for (const std::size_t object : row.needed_by)
                piece += "    " + object_node(object) + " -> " + node + ";\n";
            for (const std::size_t object : row.exported_by)
                piece += "    " + node + " -> " + object_node(object) + " [style=bold];\n";
        }
    });
    for (const Apart<std::string>& piece : pieces) output.append_kept(piece.value);
    output.text() += "  }\n";
    output.write_kept();
}

}  // namespace

void write_dot(const Report& report, Output& output) {
    output.text() += "digraph symdeps {\n  rankdir=LR;\n";
    for (std::size_t i = 0; i < report.sets.size(); ++i) {
        append_set(output, report, report.sets[i], i);
    }
    output.text() += "}\n";
}

}  // namespace symdeps
