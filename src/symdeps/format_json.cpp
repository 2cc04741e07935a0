// JSON: the same content as the text report, for programs to read.
#include <algorithm>
#include <string>
#include <vector>

#include "symdeps/demangle.h"
#include "symdeps/names.h"
#include "symdeps/objects_written.h"
#include "symdeps/parallel.h"
#include "symdeps/report.h"
#include "toolbox/json.h"

namespace symdeps {
namespace {

using toolbox::append_json_array_member;
using toolbox::append_json_member;
using toolbox::append_json_name;

// Puts the commas and brackets around what `item` appends, so `item` must write to the same text
// as `out`, directly or through the Output that `out` belongs to. An empty range gives [].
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

// A symbol's name as a string, or with -C as {"name":...,"demangled":...}
// (the name itself where it is no mangled C++ name).
void append_symbol_value(std::string& out, std::string_view name, bool demangled) {
    if (!demangled) {
        (void)toolbox::append_json_string(out, name);
        return;
    }
    // One buffer for each thread, because pieces of a table call this side by side. The demangled
    // text is appended to `out` before the next call on the same thread can reuse the buffer.
    thread_local std::string storage;
    out += '{';
    append_json_member(out, "name", name);
    out += ',';
    append_json_member(out, "demangled", demangle(name, storage));
    out += '}';
}

// "member":... of a symbol's name, with the _hex member after a string
// that does not read back as the name.
void append_symbol_member(std::string& out, std::string_view member, std::string_view name,
                          bool demangled) {
    if (!demangled) {
        append_json_member(out, member, name);
        return;
    }
    // The demangled form is an object whose own "name" member goes through append_json_member, so
    // a _hex member lands inside that object and not beside `member`.
    append_json_name(out, member);
    append_symbol_value(out, name, true);
}

// `machine` is needed because a relocation type is only a number until the machine gives it a
// name. An export without a relocation keeps its "address" member, as null, so the set of members
// is the same for each export.
void append_export(std::string& out, const Export& e, std::uint16_t machine, bool demangled) {
    out += '{';
    append_symbol_member(out, "name", e.name(), demangled);
    out += ',';
    append_symbol_member(out, "record", e.record_symbol, demangled);
    out += ",\"offset\":";
    append_decimal(out, e.offset);
    out += ',';
    append_symbol_member(out, "name_field", e.name_field, demangled);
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
        append_symbol_member(out, "symbol", e.address->symbol, demangled);
        // Written even when it is 0, which the text report leaves out.
        out += ",\"addend\":";
        append_decimal(out, e.address->addend);
        out += '}';
    } else {
        out += "null";
    }
    // Given apart from name_terminated, so both findings can be read at once. The text report
    // names only the missing terminator when there is one.
    out += ",\"names_agree\":";
    out += e.names_agree() ? "true" : "false";
    out += '}';
}

}  // namespace

// The names of ELF values and their description are the reader's own ASCII.
std::string json_target(const Target& target) {
    // Returns the finished JSON object as a string, so that one target's text can be made once and
    // put into many objects as it is.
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
                         std::span<const std::string_view> names, bool demangled) {
    std::string& out = output.text();
    append_json_name(out, name);
    out += '[';
    // Stays true with demangling, where each value carries its own hex, so the second pass is left
    // out. Otherwise `&=` still calls append_json_string for each name after one has failed; a
    // short-circuit would drop the names that follow.
    bool exact = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        if (demangled)
            append_symbol_value(out, names[i], true);
        else
            exact &= toolbox::append_json_string(out, names[i]);
        output.boundary();
    }
    out += ']';
    if (exact) return;
    out += ",\"";
    out += name;
    out += "_hex\":[";
    // Each name gets an entry here, not just those that failed, so that entry i of the hex list
    // belongs to name i. Of two names with only the second not UTF-8, both are written in hex.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        toolbox::append_json_hex(out, names[i]);
        output.boundary();
    }
    out += ']';
}

}  // namespace

// `target` must already be JSON, as json_target makes it: it is appended without quotes or
// escapes. The object is written with no comma before or after it, so separating it from its
// neighbours is left to the caller.
void append_json_object(Output& output, const ObjectInfo& object, std::string_view target,
                        bool demangled) {
    std::string& out = output.text();
    out += "\n{";
    append_json_member(out, "module", object.module);
    out += ',';
    append_json_member(out, "file", object.path);
    out += ',';
    append_member_or_null(out, "archive", object.archive());
    out += ',';
    append_member_or_null(out, "member", object.member());
    out += ",\"target\":";
    out += target;
    out += ',';
    append_names_member(output, "needs", object.needs, demangled);
    out += ",\"exports\":";
    append_array(out, object.exports, [&](const Export& e) {
        append_export(out, e, object.target.machine, demangled);
        output.boundary();
    });
    out += ',';
    append_json_array_member(out, "warnings", object.warnings);
    out += '}';
}

namespace {

// A list of names made in pieces side by side: each piece's strings, their
// hex, and whether they all read back as their names.
struct alignas(written_apart) NameListPiece {
    // Both are comma-separated items without brackets, so that pieces can be joined into one
    // array. A piece that was given no name has empty strings and stays exact, and so does not
    // call for a _hex member by itself.
    std::string names, hexes;
    bool exact = true;
};

// Appends "member":[...] of the pieces, and the _hex member when a name
// does not read back.
void append_pieces_member(Output& output, std::string_view member,
                          std::span<const NameListPiece> pieces) {
    // `part` picks the names or the hexes. Pieces without text are skipped, as a comma for them
    // would break the array: pieces holding nothing, "a", nothing and "b" give ["a","b"]. The text
    // may be kept by reference, so the pieces must live until the caller has called write_kept.
    const auto join = [&](auto part) {
        output.text() += '[';
        bool first = true;
        for (const NameListPiece& piece : pieces) {
            const std::string& text = piece.*part;
            if (text.empty()) continue;
            if (!first) output.text() += ',';
            first = false;
            output.append_kept(text);
        }
        output.text() += ']';
    };
    append_json_name(output.text(), member);
    join(&NameListPiece::names);
    if (std::all_of(pieces.begin(), pieces.end(), [](const NameListPiece& p) { return p.exact; }))
        return;
    output.text() += ",\"";
    output.text() += member;
    output.text() += "_hex\":";
    join(&NameListPiece::hexes);
}

// The hex is made for each name, even one that reads back, because whether the list needs it is
// known only when all pieces are done: one bad name in another piece calls for the hex of this one
// too. Testing `names` alone is enough for both commas, since even an empty name leaves its quotes
// there.
void add_to_piece(NameListPiece& piece, std::string_view name) {
    if (!piece.names.empty()) {
        piece.names += ',';
        piece.hexes += ',';
    }
    piece.exact &= toolbox::append_json_string(piece.names, name);
    toolbox::append_json_hex(piece.hexes, name);
}

// A set's table in pieces of rows made side by side, written in order.
class SetDocument {
public:
    SetDocument(const Report& report, const TargetSet& set)
        : report_(report), set_(set), rows_(pieces_for(set.rows.size(), report.jobs, 256)) {}

    void write(Output& output) {
        std::string& out = output.text();
        out += "\n{\"target\":";
        out += json_target(set_.target);
        out += ',';
        const Pieces objects = pieces_for(set_.objects.size(), report_.jobs, 4096);
        // Lives to the end of this method, past the last write_kept, because the output may still
        // refer to its strings after append_pieces_member. Each thread fills only the element of
        // its own piece, so no lock is needed.
        std::vector<NameListPiece> modules(objects.number());
        parallel_for(report_.jobs, modules.size(), [&](std::size_t p) {
            for (std::size_t k = objects.begin(p); k < objects.end(p); ++k)
                add_to_piece(modules[p], report_.objects[set_.objects[k]].module);
        });
        append_pieces_member(output, "objects", modules);
        std::vector<Piece> pieces(rows_.number());
        // One pass over the rows fills the table and both name lists, so the lists keep the order
        // of the rows although they are written after the whole table.
        parallel_for(report_.jobs, pieces.size(), [&](std::size_t p) { make(p, pieces[p]); });
        output.text() += ",\"symbols\":[";
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            // Unlike the name lists, where a piece can be empty, each piece of the table is taken
            // to hold at least one row, so the comma needs no test of the text.
            if (p > 0) output.text() += ',';
            output.append_kept(pieces[p].rows);
        }
        output.text() += "],";
        append_listed(output, "unmet_needs", pieces, &Piece::unmet);
        output.text() += ',';
        append_listed(output, "exported_twice", pieces, &Piece::twice);
        output.text() += '}';
        // The pieces go when this returns: what is kept of them goes out first.
        output.write_kept();
    }

private:
    struct alignas(written_apart) Piece {
        std::string rows;
        NameListPiece unmet, twice;
    };

    void append_modules(std::string& out, std::string_view member,
                        std::span<const std::size_t> indices) const {
        append_json_array_member(out, member, indices.size(),
                                 [&](std::size_t i) { return report_.objects[indices[i]].module; });
    }

    // With demangling only `names` is filled. `hexes` stays empty and `exact` true, which makes
    // append_pieces_member stop after the names; clearing `exact` here would add an empty _hex
    // array.
    void add_symbol(NameListPiece& piece, std::string_view name) const {
        if (!report_.demangle) {
            add_to_piece(piece, name);
            return;
        }
        if (!piece.names.empty()) piece.names += ',';
        append_symbol_value(piece.names, name, true);
    }

    static void append_listed(Output& output, std::string_view member, std::span<Piece> pieces,
                              NameListPiece Piece::*list) {
        // The lists are moved into a vector of their own, as append_pieces_member takes them side
        // by side. The vector dies on return, hence the write_kept below. The chosen list of each
        // piece must not be read again afterwards.
        std::vector<NameListPiece> lists;
        lists.reserve(pieces.size());
        for (Piece& piece : pieces) lists.push_back(std::move(piece.*list));
        append_pieces_member(output, member, lists);
        output.write_kept();
    }

    // Runs on several threads at once: it only reads the report and the set, and writes nothing
    // but its own `piece`.
    void make(std::size_t p, Piece& piece) const {
        std::string& out = piece.rows;
        for (std::size_t r = rows_.begin(p); r < rows_.end(p); ++r) {
            const SymbolRow& row = set_.rows[r];
            // Compared with the piece's first row, not with 0, because write() puts the comma
            // between pieces. A piece that begins at row 300 starts without one and puts its first
            // comma before row 301.
            if (r > rows_.begin(p)) out += ',';
            out += "\n {";
            append_symbol_member(out, "symbol", row.symbol, report_.demangle);
            out += ',';
            append_modules(out, "needed_by", row.needed_by);
            out += ',';
            append_modules(out, "exported_by", row.exported_by);
            out += '}';
            if (row.unmet()) add_symbol(piece.unmet, row.symbol);
            if (row.exported_twice()) add_symbol(piece.twice, row.symbol);
        }
    }

    // Held by reference, so both must outlive this object; write_json uses it as a temporary
    // within one call.
    const Report& report_;
    const TargetSet& set_;
    const Pieces rows_;
};

}  // namespace

void write_json(const Report& report, Output& output) {
    std::string& out = output.text();
    out += "{\"objects\":[";
    write_objects(report, Format::json, output);
    out += ']';
    out += ",\n\"target_sets\":";
    // The commas go in through `out` while each SetDocument writes through `output`, and the two
    // meet in the same text. Each document calls write_kept before it ends, so nothing of its
    // freed pieces is still referred to when the next one starts.
    append_array(out, report.sets,
                 [&](const TargetSet& set) { SetDocument(report, set).write(output); });
    out += ",\n\"errors\":";
    // The member is present even without errors, as an empty array, so a program can read it
    // without first testing for it.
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
