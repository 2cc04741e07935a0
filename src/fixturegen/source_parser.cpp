/*
 * Parses the text of a module source, line by line, into a Module and a list of errors with line
 * numbers. parse_module cuts the text into lines and feeds them in order to one Parser, which
 * picks a handler by the first word; finish then makes the checks that need the whole source. An
 * error does not stop the parse, so one run reports as many as it can. With errors present the
 * module is incomplete, because refused names and assignments are left out of it.
 */
#include "fixturegen/source_parser.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "fixturegen/target.h"
#include "toolbox/numbers.h"
#include "toolbox/printable.h"

namespace fixturegen {

namespace {

// Names that pass as identifiers by their letters but are refused as variables. The search is
// linear, so the order is free, but the array size has to follow the list: too large a size would
// add empty entries.
constexpr std::array<std::string_view, 58> c_keywords{
    "alignas",
    "alignof",
    "auto",
    "bool",
    "break",
    "case",
    "char",
    "const",
    "constexpr",
    "continue",
    "default",
    "do",
    "double",
    "else",
    "enum",
    "extern",
    "false",
    "float",
    "for",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "nullptr",
    "register",
    "restrict",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "struct",
    "switch",
    "thread_local",
    "true",
    "typedef",
    "typeof",
    "typeof_unqual",
    "union",
    "unsigned",
    "void",
    "volatile",
    "while",
    "_Alignas",
    "_Alignof",
    "_Atomic",
    "_BitInt",
    "_Bool",
    "_Complex",
    "_Decimal128",
    "_Decimal32",
    "_Decimal64",
    "_Generic",
    "_Imaginary",
    "_Noreturn",
    "_Static_assert",
};

// The carriage return counts as blank so that lines ending in CR LF parse like the others.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Keeps empty parts and returns at least one: `a = 1;` cut at ';' gives `a = 1` and an empty part.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Unlike split, this yields no empty entries: each round trims first, so a run of blanks separates
// just once.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    while (!(text = trim(text)).empty()) {
        std::size_t end = 0;
        while (end < text.size() && !is_blank(text[end])) ++end;
        found.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return found;
}

std::string quoted(std::string_view text) { return "'" + toolbox::printable(text) + "'"; }

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class Parser {
public:
    explicit Parser(std::string_view path) {
        result_.module.source_file = std::string(base_name(path));
        std::string_view file = result_.module.source_file;
        // Cuts at the last dot: `dir/a.b.src` gives the module `a.b`, and a name without a dot is
        // kept whole. `.src` leaves nothing, which finish reports.
        result_.module.name = std::string(file.substr(0, file.rfind('.')));
    }

    void line(int number, std::string_view text) {
        line_ = number;
        // A '#' starts a comment anywhere in a line; without one, find returns npos and the whole
        // line stays.
        text = trim(text.substr(0, text.find('#')));
        if (text.empty()) return;
        const std::vector<std::string_view> line_words = words(text);
        const std::string_view keyword = line_words.front();
        const std::vector<std::string_view> arguments(line_words.begin() + 1, line_words.end());
        if (keyword == "targets")
            targets(arguments);
        else if (keyword == "foo")
            chain(trim(text.substr(keyword.size())));
        else if (keyword == "export")
            exports(arguments);
        else
            error("unknown keyword " + quoted(keyword) +
                  "; a line is 'targets', 'foo' or 'export'");
    }

    // Called once, after the last line, as it moves the result out. Missing lines are reported at
    // the end of the source. The record checks wait until now because 'targets' and 'export' lines
    // may come in either order.
    ParsedSource finish(int last_line) {
        line_ = std::max(last_line, 1);
        if (result_.module.name.empty())
            error("the source's file name " + quoted(result_.module.source_file) +
                      " gives no module name",
                  1);
        if (targets_line_ == 0) error("no 'targets' line");
        if (!seen_chain_) error("foo makes no assignment: no 'foo' line");
        check_record_names();
        check_record_symbols();
        return std::move(result_);
    }

private:
    // Lines count from 1, so 0 is free to mean the line being parsed. Errors stand in the order
    // they are found, which is not always line order.
    void error(std::string message, int at = 0) {
        result_.errors.push_back({at ? at : line_, std::move(message)});
    }

    bool variable_name(std::string_view name) {
        if (!is_c_identifier(name)) {
            error(quoted(name) + " is not a C identifier");
            return false;
        }
        if (name == "foo") {
            error("'foo' is the function, not a variable");
            return false;
        }
        return true;
    }

    void targets(const std::vector<std::string_view>& names) {
        if (targets_line_ != 0)
            error("a second 'targets' line; the first is line " + std::to_string(targets_line_));
        targets_line_ = line_;
        if (names.empty()) error("'targets' names no target");
        for (const std::string_view name : names) {
            const Target* target = find_target(name);
            if (!target) {
                error("unknown target " + quoted(name) + "; known targets are " +
                      target_names(", ", " and "));
                continue;
            }
            std::vector<const Target*>& list = result_.module.targets;
            if (std::find(list.begin(), list.end(), target) != list.end())
                error("target " + quoted(name) + " listed twice");
            else
                list.push_back(target);
        }
    }

    void chain(std::string_view statements) {
        // Set even if every assignment on the line proves bad, so that finish does not also
        // complain of a missing 'foo' line.
        seen_chain_ = true;
        for (const std::string_view statement : split(statements, ';')) {
            assignment(trim(statement));
        }
    }

    void assignment(std::string_view statement) {
        const std::vector<std::string_view> sides = split(statement, '=');
        // Refuses `a`, `a = b = c` and `a =`, and also the empty statement that a trailing ';'
        // leaves.
        if (sides.size() != 2 || trim(sides[0]).empty() || trim(sides[1]).empty()) {
            error("expected 'variable = value', found " + quoted(statement));
            return;
        }
        const std::string_view target = trim(sides[0]);
        const std::string_view source = trim(sides[1]);
        bool good = variable_name(target);
        Assignment parsed;
        parsed.target = std::string(target);
        // The first character decides: a minus sign or a digit must begin a constant, and anything
        // else is taken as a variable. So `2147483648` is reported as not fitting 32 bits, and
        // `+5` as no identifier.
        if (source.front() == '-' || (source.front() >= '0' && source.front() <= '9')) {
            const std::optional<std::int32_t> constant =
                toolbox::parse_number<std::int32_t>(source);
            if (!constant) {
                error(quoted(source) + " is not a 32-bit decimal integer");
                good = false;
            }
            // The 0 only lets the checks below go on; `good` is already false, so it never reaches
            // the chain.
            parsed.source = constant.value_or(0);
        } else {
            // The call comes first in the expression, so a bad source is reported even when the
            // target was bad too.
            good = variable_name(source) && good;
            parsed.source = Variable{std::string(source)};
        }
        if (const auto* variable = std::get_if<Variable>(&parsed.source))
            referenced_.emplace(variable->name, line_);
        referenced_.emplace(parsed.target, line_);
        // A target is recorded even if its assignment is refused, so a later write to it is still
        // reported. emplace leaves an existing entry alone, which keeps the first line for the
        // message.
        const auto [first, fresh] = written_.emplace(parsed.target, line_);
        if (!fresh) {
            error(quoted(target) + " written twice; it is first written at line " +
                  std::to_string(first->second));
            good = false;
        }
        if (good) result_.module.chain.push_back(std::move(parsed));
    }

    void exports(const std::vector<std::string_view>& names) {
        if (names.empty()) error("'export' names no variable");
        for (const std::string_view name : names) {
            if (!variable_name(name)) continue;
            // exported_ mirrors module.exports with the line of each name, so the later checks can
            // look up any export there.
            const auto [first, fresh] = exported_.emplace(std::string(name), line_);
            if (!fresh) {
                error(quoted(name) + " exported twice; it is first exported at line " +
                      std::to_string(first->second));
                continue;
            }
            result_.module.exports.emplace_back(name);
        }
    }

    // The record's name field must hold the name and a NUL after it.
    void check_record_names() {
        for (const Target* target : result_.module.targets) {
            for (const std::string& name : result_.module.exports) {
                // A name as long as the field is already one too long, for the NUL needs a byte.
                // Each target is checked separately, so one name can be reported for several.
                if (name.size() < target->record_name_field()) continue;
                error(quoted(name) + " is " + std::to_string(name.size()) +
                          " characters long; the " + std::string(target->name) +
                          " export record holds " +
                          std::to_string(target->record_name_field() - 1) + " and a NUL",
                      exported_[name]);
            }
        }
    }

    // An export record's symbol must not share its name with a variable: the
    // object would define one global symbol twice.
    void check_record_symbols() {
        for (const std::string& name : result_.module.exports) {
            const std::string record = std::string(record_prefix) + name;
            // 0 stands for no clash, as real lines count from 1. A use in foo is looked up before
            // an export, and the line of the first one found goes into the message.
            int variable_line = 0;
            if (const auto variable = referenced_.find(record); variable != referenced_.end())
                variable_line = variable->second;
            else if (const auto exported = exported_.find(record); exported != exported_.end())
                variable_line = exported->second;
            if (variable_line == 0) continue;
            error("the export record of " + quoted(name) + " is named " + quoted(record) +
                      ", as is a variable at line " + std::to_string(variable_line),
                  exported_[name]);
        }
    }

    ParsedSource result_;
    int line_ = 0;
    // 0 until a 'targets' line is seen.
    int targets_line_ = 0;
    bool seen_chain_ = false;
    std::map<std::string, int> referenced_;  // every variable of foo, at its first line
    // Targets of assignments alone, each with the line of its first write; a variable that is only
    // read is in referenced_ but not here.
    std::map<std::string, int> written_;
    std::map<std::string, int> exported_;
};

}  // namespace

bool is_c_identifier(std::string_view name) {
    // Plain ASCII ranges, so the answer does not depend on the locale.
    const auto letter = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The test for empty comes first because front() needs a character.
    if (name.empty() || !letter(name.front())) return false;
    if (!std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); }))
        return false;
    return std::find(c_keywords.begin(), c_keywords.end(), name) == c_keywords.end();
}

ParsedSource parse_module(std::string_view path, std::string_view text) {
    // A UTF-8 byte-order mark, as some editors write, is no part of the text.
    constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    Parser parser(path);
    int number = 0;
    // `a\nb\n` splits into a, b and an empty third part. That part is harmless as a line, but it
    // brings the count to 3, which is corrected to 2 below.
    for (const std::string_view line : split(text, '\n')) parser.line(++number, line);
    // A final newline ends the last line rather than starting another.
    if (!text.empty() && text.back() == '\n') --number;
    return parser.finish(number);
}

}  // namespace fixturegen
