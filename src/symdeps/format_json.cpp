// JSON: the same content as the text report, for programs to read.
#include <string>
#include <vector>

#include "symdeps/names.h"
#include "symdeps/report.h"
#include "toolbox/json.h"

namespace symdeps {
namespace {

using toolbox::append_json_array_member;
using toolbox::append_json_member;
using toolbox::append_json_name;

template <typename Range, typename Item>
void append_array(std::string& out, const Range& range, Item item) {
    out += '[';
    bool first = true;
    for (const auto& element : range) {
        if (!first) out += ',';
        first = false;
        item(element);
    }
    out += ']';
}

// "name":null for an empty text.
void append_member_or_null(std::string& out, std::string_view name, std::string_view text) {
    if (text.empty()) {
        append_json_name(out, name);
        out += "null";
    } else {
        append_json_member(out, name, text);
    }
}

void append_export(std::string& out, const Export& e, std::uint16_t machine) {
    out += '{';
    append_json_member(out, "name", e.name());
    out += ',';
    append_json_member(out, "record", e.record_symbol);
    out += ",\"offset\":";
    append_decimal(out, e.offset);
    out += ',';
    append_json_member(out, "name_field", e.name_field);
    out += ",\"name_terminated\":";
    out += e.name_terminated ? "true" : "false";
    out += ",\"address\":";
    if (e.address) {
        // A relocation's name holds nothing that JSON escapes.
        out += "{\"type\":\"";
        append_relocation_name(out, machine, e.address->type);
        out += "\",\"type_number\":";
        append_decimal(out, std::uint64_t{e.address->type});
        out += ',';
        append_json_member(out, "symbol", e.address->symbol);
        out += ",\"addend\":";
        append_decimal(out, e.address->addend);
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"names_agree\":";
    out += e.names_agree() ? "true" : "false";
    out += '}';
}

}  // namespace

// The names of ELF values and their description are the reader's own ASCII.
std::string json_target(const Target& target) {
    std::string out = "{";
    append_json_member(out, "class", class_name(target.elf_class));
    out += ',';
    append_json_member(out, "data", data_name(target.data));
    out += ',';
    append_json_member(out, "machine", machine_name(target.machine));
    out += ",\"machine_number\":";
    append_decimal(out, std::uint64_t{target.machine});
    out += ',';
    append_json_member(out, "description", target_description(target));
    out += '}';
    return out;
}

namespace {

// "name":[...] of names that may be many and long: a boundary after each,
// and the _hex member after it in a second pass when one is not UTF-8.
void append_names_member(Output& output, std::string_view name,
                         std::span<const std::string_view> names) {
    std::string& out = output.text();
    append_json_name(out, name);
    out += '[';
    bool exact = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        exact &= toolbox::append_json_string(out, names[i]);
        output.boundary();
    }
    out += ']';
    if (exact) return;
    out += ",\"";
    out += name;
    out += "_hex\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        toolbox::append_json_hex(out, names[i]);
        output.boundary();
    }
    out += ']';
}

}  // namespace

void append_json_object(Output& output, const ObjectInfo& object, std::string_view target) {
    std::string& out = output.text();
    out += "\n{";
    append_json_member(out, "module", object.module);
    out += ',';
    append_json_member(out, "file", object.path);
    out += ',';
    append_member_or_null(out, "archive", object.archive);
    out += ',';
    append_member_or_null(out, "member", object.member);
    out += ",\"target\":";
    out += target;
    out += ',';
    append_names_member(output, "needs", object.needs);
    out += ",\"exports\":";
    append_array(out, object.exports, [&](const Export& e) {
        append_export(out, e, object.target.machine);
        output.boundary();
    });
    out += ',';
    append_json_array_member(out, "warnings", object.warnings);
    out += '}';
}

namespace {

void append_set(Output& output, const Report& report, const TargetSet& set) {
    std::string& out = output.text();
    const auto modules = [&](std::string_view name, std::span<const std::size_t> indices) {
        append_json_array_member(out, name, indices.size(),
                                 [&](std::size_t i) { return report.objects[indices[i]].module; });
    };
    std::vector<std::string_view> kept;
    const auto symbols_where = [&](std::string_view name, bool (SymbolRow::*keep)() const) {
        kept.clear();
        for (const SymbolRow& row : set.rows) {
            if ((row.*keep)()) kept.push_back(row.symbol);
        }
        append_json_array_member(out, name, kept);
    };
    out += "\n{\"target\":";
    out += json_target(set.target);
    out += ',';
    modules("objects", set.objects);
    out += ",\"symbols\":";
    append_array(out, set.rows, [&](const SymbolRow& row) {
        out += "\n {";
        append_json_member(out, "symbol", row.symbol);
        out += ',';
        modules("needed_by", row.needed_by);
        out += ',';
        modules("exported_by", row.exported_by);
        out += '}';
        output.boundary();
    });
    out += ',';
    symbols_where("unmet_needs", &SymbolRow::unmet);
    out += ',';
    symbols_where("exported_twice", &SymbolRow::exported_twice);
    out += '}';
}

}  // namespace

void write_json(const Report& report, Output& output) {
    std::string& out = output.text();
    out += "{\"objects\":";
    std::string target;
    append_array(out, report.objects, [&](const ObjectInfo& object) {
        if (object.report.empty()) {
            // Too large to be made ahead: made now, a piece at a time.
            target = json_target(object.target);
            append_json_object(output, object, target);
        } else {
            output.append_kept(object.report);
        }
    });
    out += ",\n\"target_sets\":";
    append_array(out, report.sets, [&](const TargetSet& set) { append_set(output, report, set); });
    out += ",\n\"errors\":";
    append_array(out, report.errors, [&](const ReportedError& error) {
        out += "\n{";
        append_json_member(out, "file", error.path);
        out += ',';
        append_json_member(out, "message", error.message);
        out += '}';
    });
    out += "}\n";
}

}  // namespace symdeps
