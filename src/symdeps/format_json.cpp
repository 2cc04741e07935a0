// JSON: the same content as the text report, for programs to read.
#include <cstdio>
#include <string>

#include "symdeps/names.h"
#include "symdeps/report.h"

namespace symdeps {
namespace {

// Bytes outside printable ASCII become \u00NN, so the document stays valid
// JSON whatever the string tables hold.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        }
    }
    out += '"';
}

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

void append_export(std::string& out, const Export& e, std::uint16_t machine) {
    out += "{\"name\":";
    append_string(out, e.name());
    out += ",\"record\":";
    append_string(out, e.record_symbol);
    out += ",\"offset\":";
    append_decimal(out, e.offset);
    out += ",\"name_field\":";
    append_string(out, e.name_field);
    out += ",\"name_terminated\":";
    out += e.name_terminated ? "true" : "false";
    out += ",\"address\":";
    if (e.address) {
        // A relocation's name holds nothing that JSON escapes.
        out += "{\"type\":\"";
        append_relocation_name(out, machine, e.address->type);
        out += "\",\"type_number\":";
        append_decimal(out, std::uint64_t{e.address->type});
        out += ",\"symbol\":";
        append_string(out, e.address->symbol);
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

std::string json_target(const Target& target) {
    std::string out = "{\"class\":";
    append_string(out, class_name(target.elf_class));
    out += ",\"data\":";
    append_string(out, data_name(target.data));
    out += ",\"machine\":";
    append_string(out, machine_name(target.machine));
    out += ",\"machine_number\":";
    append_decimal(out, std::uint64_t{target.machine});
    out += ",\"description\":";
    append_string(out, target_description(target));
    out += '}';
    return out;
}

void append_json_object(std::string& out, const ObjectInfo& object, std::string_view target) {
    out += "\n{\"module\":";
    append_string(out, object.module);
    out += ",\"file\":";
    append_string(out, object.path);
    const auto string_or_null = [&](std::string_view text) {
        if (text.empty())
            out += "null";
        else
            append_string(out, text);
    };
    out += ",\"archive\":";
    string_or_null(object.archive);
    out += ",\"member\":";
    string_or_null(object.member);
    out += ",\"target\":";
    out += target;
    out += ",\"needs\":";
    append_array(out, object.needs, [&](std::string_view need) { append_string(out, need); });
    out += ",\"exports\":";
    append_array(out, object.exports,
                 [&](const Export& e) { append_export(out, e, object.target.machine); });
    out += ",\"warnings\":";
    append_array(out, object.warnings,
                 [&](std::string_view warning) { append_string(out, warning); });
    out += '}';
}

namespace {

void append_set(Output& output, const Report& report, const TargetSet& set) {
    std::string& out = output.text();
    const auto modules = [&](std::span<const std::size_t> indices) {
        append_array(out, indices,
                     [&](std::size_t i) { append_string(out, report.objects[i].module); });
    };
    const auto symbols_where = [&](bool (SymbolRow::*keep)() const) {
        out += '[';
        bool first = true;
        for (const SymbolRow& row : set.rows) {
            if (!(row.*keep)()) continue;
            if (!first) out += ',';
            first = false;
            append_string(out, row.symbol);
        }
        out += ']';
    };
    out += "\n{\"target\":";
    out += json_target(set.target);
    out += ",\"objects\":";
    modules(set.objects);
    out += ",\"symbols\":";
    append_array(out, set.rows, [&](const SymbolRow& row) {
        out += "\n {\"symbol\":";
        append_string(out, row.symbol);
        out += ",\"needed_by\":";
        modules(row.needed_by);
        out += ",\"exported_by\":";
        modules(row.exported_by);
        out += '}';
        output.boundary();
    });
    out += ",\"unmet_needs\":";
    symbols_where(&SymbolRow::unmet);
    out += ",\"exported_twice\":";
    symbols_where(&SymbolRow::exported_twice);
    out += '}';
}

}  // namespace

void write_json(const Report& report, Output& output) {
    std::string& out = output.text();
    out += "{\"objects\":";
    append_array(out, report.objects, [&](const ObjectInfo& object) {
        out += object.report;
        output.boundary();
    });
    out += ",\n\"target_sets\":";
    append_array(out, report.sets, [&](const TargetSet& set) { append_set(output, report, set); });
    out += ",\n\"errors\":";
    append_array(out, report.errors, [&](const FileError& error) {
        out += "\n{\"file\":";
        append_string(out, error.path);
        out += ",\"message\":";
        append_string(out, error.message);
        out += '}';
    });
    out += "}\n";
}

}  // namespace symdeps
