// Plain text: one block per object, then one table per target set.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "symdeps/buffer.h"
#include "symdeps/demangle.h"
#include "symdeps/names.h"
#include "symdeps/objects_written.h"
#include "symdeps/parallel.h"
#include "symdeps/report.h"
#include "symdeps/shown_name.h"

namespace symdeps {
namespace {

// Wider cells are not padded further: one long row should not push every
// other row of a large set off the screen.
constexpr std::size_t max_column = 32;

// A symbol's name as the report shows it: demangled when asked.
std::string_view symbol_text(std::string_view name, bool demangled) {
    if (!demangled) return name;
    // The view returned may point into this buffer and holds only until the next call on the same
    // thread, so use it at once and never keep two. Being per thread, it serves the parallel
    // passes of SetTable too.
    thread_local std::string storage;
    return demangle(name, storage);
}

void append_symbol(std::string& out, std::string_view name, bool demangled) {
    append_shown_name(out, symbol_text(name, demangled));
}

// " + 4" or " - 4" after the symbol of a relocation whose addend is not 0.
void append_addend(std::string& out, std::int64_t addend) {
    if (addend == 0) return;
    // The sign is taken off in unsigned arithmetic, since negating the lowest int64_t would
    // overflow: -4 gives 4, and -9223372036854775808 gives 9223372036854775808.
    const auto magnitude =
        addend < 0 ? 0 - static_cast<std::uint64_t>(addend) : static_cast<std::uint64_t>(addend);
    out += addend < 0 ? " - " : " + ";
    append_decimal(out, magnitude);
}

// One export on one line, such as: foo (record bar at offset 16, address: R_X86_64_64 against foo
// + 4). A disagreement is added after the closing parenthesis.
void append_export(std::string& out, const Export& e, std::uint16_t machine, bool demangled) {
    append_symbol(out, e.name(), demangled);
    out += " (record ";
    append_symbol(out, e.record_symbol, demangled);
    out += " at offset ";
    append_decimal(out, e.offset);
    out += ", address: ";
    if (e.address) {
        append_relocation_name(out, machine, e.address->type);
        out += " against ";
        append_symbol(out, e.address->symbol, demangled);
        append_addend(out, e.address->addend);
    } else {
        out += "no relocation";
    }
    out += ")";
    // The missing NUL is tested first and hides the comparison of names, so a line carries at most
    // one disagreement.
    if (!e.name_terminated) {
        out += " DISAGREEMENT: the name field has no terminating NUL";
    } else if (!e.names_agree()) {
        out += " DISAGREEMENT: name field \"";
        append_symbol(out, e.name_field, demangled);
        out += "\" but address relocated against ";
        // Names can disagree with no relocation present, so the address has to be tested again
        // before its symbol is read.
        if (e.address) {
            out += "\"";
            append_symbol(out, e.address->symbol, demangled);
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

void append_text_object(Output& output, const ObjectInfo& object, std::string_view target,
                        bool demangled) {
    std::string& out = output.text();
    append_shown_name(out, object.module);
    out += "  ";
    append_shown_name(out, object.path);
    out += "\n  target:  ";
    out += target;
    // The three labels are spaced so that the values start after 11 characters. Here 10 are
    // written and each name, or the dash, brings its own space.
    out += "\n  needs:  ";
    if (object.needs.empty()) out += " -";
    for (const std::string_view need : object.needs) {
        out += ' ';
        append_symbol(out, need, demangled);
        output.boundary();
    }
    out += "\n  exports:";
    // The dash ends its own line because the loop below, which otherwise writes the newlines, does
    // not run. Warnings rely on starting at a fresh line.
    if (object.exports.empty()) out += " -\n";
    for (std::size_t i = 0; i < object.exports.size(); ++i) {
        // Further exports are indented by 11 spaces to stand under the first.
        out += i == 0 ? " " : "           ";
        append_export(out, object.exports[i], object.target.machine, demangled);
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

// The table is written after the column widths are known from the shown
// sizes, so that no cell is made as a string of its own. Its rows are made
// in pieces side by side, each piece's text written in order.
class SetTable {
public:
    SetTable(const Report& report, const TargetSet& set)
        : report_(report), set_(set), pieces_(pieces_for(set.rows.size(), report.jobs, 512)) {}

    void write(Output& output) {
        std::string& out = output.text();
        out += "\ntarget set ";
        out += text_target(set_.target);
        out += ", ";
        append_decimal(out, set_.objects.size());
        out += set_.objects.size() == 1 ? " object\n" : " objects\n";
        // Has to come before the headings and before make, which both pad to the widths it finds.
        measure();
        out += "  symbol";
        pad(out, 6, symbol_width_);
        out += "needed by";
        pad(out, 9, needed_width_);
        out += "exported by\n";
        std::vector<Piece> pieces(pieces_.number());
        parallel_for(report_.jobs, pieces.size(), [&](std::size_t p) { make(p, pieces[p]); });
        // Rows end in their own newline and list entries begin with their own space, so pieces are
        // joined with nothing between them and an empty piece does no harm.
        for (const Piece& piece : pieces) output.append_kept(piece.rows);
        output.text() += "  unmet needs:";
        const bool none_unmet = std::all_of(pieces.begin(), pieces.end(),
                                            [](const Piece& p) { return p.unmet.empty(); });
        if (none_unmet) output.text() += " none";
        for (const Piece& piece : pieces) output.append_kept(piece.unmet);
        output.text() += "\n  exported twice:";
        const bool none_twice = std::all_of(pieces.begin(), pieces.end(),
                                            [](const Piece& p) { return p.twice.empty(); });
        if (none_twice) output.text() += " none";
        for (const Piece& piece : pieces) output.append_kept(piece.twice);
        output.text() += '\n';
        // The pieces go when this returns: what is kept of them goes out first.
        output.write_kept();
    }

private:
    struct alignas(written_apart) Piece {
        std::string rows, unmet, twice;
    };

    // Fills a cell of the given size up to the column width plus a gap of two spaces. Size 6 in
    // width 10 gets 6 spaces; size 40 in width 32 gets just the gap, and the test keeps the
    // unsigned subtraction from wrapping.
    static void pad(std::string& out, std::size_t size, std::size_t width) {
        out.append(width > size ? width - size + 2 : 2, ' ');
    }

    // The shown text of every module of the set, then the widths of the
    // first two columns. The rows name their modules in no order: each is
    // then found in a table of its own, not behind its object and its
    // arena, far apart in memory.
    void measure() {
        // Only the set's objects are given a text, and only they are looked
        // up: the rest of the array is left as it is, untouched.
        shown_modules_ = Buffer<std::string_view>(report_.objects.size());
        const Pieces objects = pieces_for(set_.objects.size(), report_.jobs, 4096);
        module_texts_.resize(objects.number());
        parallel_for(report_.jobs, objects.number(), [&](std::size_t p) {
            std::string& text = module_texts_[p].value;
            std::vector<std::size_t> ends;
            ends.reserve(objects.end(p) - objects.begin(p));
            for (std::size_t k = objects.begin(p); k < objects.end(p); ++k) {
                append_shown_name(text, report_.objects[set_.objects[k]].module);
                ends.push_back(text.size());
            }
            // The text stays where it is from here on.
            for (std::size_t k = objects.begin(p), start = 0; k < objects.end(p); ++k) {
                const std::size_t end = ends[k - objects.begin(p)];
                shown_modules_[set_.objects[k]] = std::string_view(text).substr(start, end - start);
                start = end;
            }
        });
        std::vector<std::pair<std::size_t, std::size_t>> widths(pieces_.number());
        parallel_for(report_.jobs, widths.size(), [&](std::size_t p) {
            std::size_t symbol = 6, needed = 9;  // the headings
            for (std::size_t r = pieces_.begin(p); r < pieces_.end(p); ++r) {
                const SymbolRow& row = set_.rows[r];
                if (symbol < max_column)
                    symbol = std::max(
                        symbol, std::min(shown_name_size(symbol_text(row.symbol, report_.demangle)),
                                         max_column));
                if (needed < max_column)
                    needed = std::max(needed, std::min(list_size(row.needed_by), max_column));
            }
            widths[p] = {symbol, needed};
        });
        std::size_t module_bytes = 0;
        for (const Apart<std::string>& text : module_texts_) module_bytes += text.value.size();
        module_average_ = set_.objects.empty() ? 0 : module_bytes / set_.objects.size() + 1;
        for (const auto& [symbol, needed] : widths) {
            symbol_width_ = std::max(symbol_width_, symbol);
            needed_width_ = std::max(needed_width_, needed);
        }
    }

    std::size_t list_size(std::span<const std::size_t> indices) const {
        if (indices.empty()) return 1;
        std::size_t total = 2 * (indices.size() - 1);
        for (const std::size_t i : indices) {
            total += shown_modules_[i].size();
            if (total >= max_column) break;
        }
        return total;
    }

    void append_list(std::string& out, std::span<const std::size_t> indices) const {
        if (indices.empty()) out += '-';
        for (std::size_t n = 0; n < indices.size(); ++n) {
            if (n > 0) out += ", ";
            out += shown_modules_[indices[n]];
        }
    }

    void make(std::size_t p, Piece& piece) const {
        std::string& out = piece.rows;
        // Room for the piece's text at once, rather than by doubling, which
        // would copy it and touch twice the memory. Too much costs nothing
        // (pages never written are never made); too little only doubles.
        std::size_t entries = 0;
        for (std::size_t r = pieces_.begin(p); r < pieces_.end(p); ++r)
            entries += set_.rows[r].needed_by.size() + set_.rows[r].exported_by.size();
        out.reserve((pieces_.end(p) - pieces_.begin(p)) * (symbol_width_ + needed_width_ + 8) +
                    entries * (module_average_ + 2));
        for (std::size_t r = pieces_.begin(p); r < pieces_.end(p); ++r) {
            const SymbolRow& row = set_.rows[r];
            out += "  ";
            const std::size_t before = out.size();
            append_symbol(out, row.symbol, report_.demangle);
            pad(out, out.size() - before, symbol_width_);
            const std::size_t needed = out.size();
            append_list(out, row.needed_by);
            pad(out, out.size() - needed, needed_width_);
            append_list(out, row.exported_by);
            out += '\n';
            if (row.unmet()) {
                piece.unmet += ' ';
                append_symbol(piece.unmet, row.symbol, report_.demangle);
            }
            if (row.exported_twice()) {
                piece.twice += ' ';
                append_symbol(piece.twice, row.symbol, report_.demangle);
                piece.twice += " (";
                append_list(piece.twice, row.exported_by);
                piece.twice += ")";
            }
        }
    }

    const Report& report_;
    const TargetSet& set_;
    const Pieces pieces_;
    std::vector<Apart<std::string>> module_texts_;  // per piece of the set's objects
    Buffer<std::string_view> shown_modules_;        // by object of the set, in module_texts_
    std::size_t symbol_width_ = 6, needed_width_ = 9;
    std::size_t module_average_ = 0;  // the shown modules' bytes, rounded up
};

}  // namespace

void write_text(const Report& report, Output& output) {
    write_objects(report, Format::text, output);
    for (const TargetSet& set : report.sets) SetTable(report, set).write(output);
}

}  // namespace symdeps
