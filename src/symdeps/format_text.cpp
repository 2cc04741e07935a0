// Plain text: one block per object, then one table per target set.
#include <algorithm>
#include <string>

#include "symdeps/names.h"
#include "symdeps/report.h"
#include "symdeps/shown_name.h"

namespace symdeps {
namespace {

// Wider cells are not padded further: one long row should not push every
// other row of a large set off the screen.
constexpr std::size_t max_column = 32;

// " + 4" or " - 4" after the symbol of a relocation whose addend is not 0.
void append_addend(std::string& out, std::int64_t addend) {
    if (addend == 0) return;
    const auto magnitude =
        addend < 0 ? 0 - static_cast<std::uint64_t>(addend) : static_cast<std::uint64_t>(addend);
    out += addend < 0 ? " - " : " + ";
    append_decimal(out, magnitude);
}

void append_export(std::string& out, const Export& e, std::uint16_t machine) {
    append_shown_name(out, e.name());
    out += " (record ";
    append_shown_name(out, e.record_symbol);
    out += " at offset ";
    append_decimal(out, e.offset);
    out += ", address: ";
    if (e.address) {
        append_relocation_name(out, machine, e.address->type);
        out += " against ";
        append_shown_name(out, e.address->symbol);
        append_addend(out, e.address->addend);
    } else {
        out += "no relocation";
    }
    out += ")";
    if (!e.name_terminated) {
        out += " DISAGREEMENT: the name field has no terminating NUL";
    } else if (!e.names_agree()) {
        out += " DISAGREEMENT: name field \"";
        append_shown_name(out, e.name_field);
        out += "\" but address relocated against ";
        if (e.address) {
            out += "\"";
            append_shown_name(out, e.address->symbol);
            out += "\"";
            append_addend(out, e.address->addend);
        } else {
            out += "nothing";
        }
    }
}

}  // namespace

std::string text_target(const Target& target) {
    return class_name(target.elf_class) + " " + data_name(target.data) + " " +
           machine_name(target.machine) + " (" + target_description(target) + ")";
}

void append_text_object(Output& output, const ObjectInfo& object, std::string_view target) {
    std::string& out = output.text();
    append_shown_name(out, object.module);
    out += "  ";
    append_shown_name(out, object.path);
    out += "\n  target:  ";
    out += target;
    out += "\n  needs:  ";
    if (object.needs.empty()) out += " -";
    for (const std::string_view need : object.needs) {
        out += ' ';
        append_shown_name(out, need);
        output.boundary();
    }
    out += "\n  exports:";
    if (object.exports.empty()) out += " -\n";
    for (std::size_t i = 0; i < object.exports.size(); ++i) {
        out += i == 0 ? " " : "           ";
        append_export(out, object.exports[i], object.target.machine);
        out += '\n';
        output.boundary();
    }
    for (const std::string_view warning : object.warnings) {
        out += "  warning: ";
        out += warning;
        out += '\n';
    }
}

namespace {

// The table is written in one pass after the column widths are known from
// the printed sizes, so that no cell is made as a string of its own.
class ModuleLists {
public:
    explicit ModuleLists(const Report& report) : report_(report) {}

    std::size_t size(std::span<const std::size_t> indices) {
        if (indices.empty()) return 1;
        std::size_t total = 2 * (indices.size() - 1);
        for (const std::size_t i : indices) total += module_size(i);
        return total;
    }

    void append(std::string& out, std::span<const std::size_t> indices) const {
        if (indices.empty()) out += '-';
        for (std::size_t n = 0; n < indices.size(); ++n) {
            if (n > 0) out += ", ";
            append_shown_name(out, report_.objects[indices[n]].module);
        }
    }

private:
    std::size_t module_size(std::size_t object) {
        if (sizes_.empty()) sizes_.assign(report_.objects.size(), unknown_size);
        if (sizes_[object] == unknown_size)
            sizes_[object] = shown_name_size(report_.objects[object].module);
        return sizes_[object];
    }

    static constexpr std::size_t unknown_size = ~std::size_t{0};
    const Report& report_;
    std::vector<std::size_t> sizes_;
};

void pad(std::string& out, std::size_t size, std::size_t width) {
    out.append(width > size ? width - size + 2 : 2, ' ');
}

void append_set(Output& output, const Report& report, const TargetSet& set) {
    std::string& out = output.text();
    out += "\ntarget set ";
    out += text_target(set.target);
    out += ", ";
    append_decimal(out, set.objects.size());
    out += set.objects.size() == 1 ? " object\n" : " objects\n";
    ModuleLists lists(report);
    std::size_t symbol_width = 6, needed_width = 9;  // the headings
    for (const SymbolRow& row : set.rows) {
        symbol_width = std::max(symbol_width, std::min(shown_name_size(row.symbol), max_column));
        needed_width = std::max(needed_width, std::min(lists.size(row.needed_by), max_column));
    }
    out += "  symbol";
    pad(out, 6, symbol_width);
    out += "needed by";
    pad(out, 9, needed_width);
    out += "exported by\n";
    for (const SymbolRow& row : set.rows) {
        out += "  ";
        const std::size_t before = out.size();
        append_shown_name(out, row.symbol);
        pad(out, out.size() - before, symbol_width);
        const std::size_t needed = out.size();
        lists.append(out, row.needed_by);
        pad(out, out.size() - needed, needed_width);
        lists.append(out, row.exported_by);
        out += '\n';
        output.boundary();
    }
    std::string unmet, twice;
    for (const SymbolRow& row : set.rows) {
        if (row.unmet()) {
            unmet += ' ';
            append_shown_name(unmet, row.symbol);
        }
        if (row.exported_twice()) {
            twice += ' ';
            append_shown_name(twice, row.symbol);
            twice += " (";
            lists.append(twice, row.exported_by);
            twice += ")";
        }
    }
    out += "  unmet needs:" + (unmet.empty() ? std::string(" none") : unmet) + '\n';
    out += "  exported twice:" + (twice.empty() ? std::string(" none") : twice) + '\n';
}

}  // namespace

void write_text(const Report& report, Output& output) {
    std::string target;
    for (const ObjectInfo& object : report.objects) {
        if (object.report.empty()) {
            // Too large to be made ahead: made now, a piece at a time.
            target = text_target(object.target);
            append_text_object(output, object, target);
        } else {
            output.append_kept(object.report);
        }
    }
    for (const TargetSet& set : report.sets) append_set(output, report, set);
}

}  // namespace symdeps
