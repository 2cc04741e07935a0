/*
 * Reads a pattern from its tab-separated file and holds a parsed report against it. Module names
 * in the pattern are plain, so each check first passes them through `shown` to get the report's
 * form. Lists whose order carries no meaning here are sorted on both sides; needs and exports of
 * one object are compared in order.
 */
#include "expected_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "run_tool.h"

namespace symdeps_test {
namespace {

// A lone "-" stands for an empty list and yields no words.
Names words(const std::string& field) {
    Names out;
    std::istringstream in(field);
    for (std::string w; in >> w;)
        if (w != "-") out.push_back(w);
    return out;
}

Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Sorts after the renaming, since the shown names may order differently from the plain ones.
Names shown_all(const Names& modules, const ShownName& shown) {
    Names out;
    for (const std::string& m : modules) out.push_back(shown(m));
    return sorted(out);
}

}  // namespace

// Needs and exports lines must have three cells and symbol lines four. getline yields no cell
// after a trailing tab, so an empty list has to be written as "-". Lines of other kinds are
// ignored.
Pattern load_pattern(const std::string& name) {
    Pattern p;
    std::istringstream in(read_file(std::string(SYMDEPS_EXPECTED_DIR) + "/" + name + ".tsv"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields[0] == "needs") {
            p.modules.push_back(fields[1]);
            p.needs[fields[1]] = words(fields[2]);
        } else if (fields[0] == "exports") {
            p.exports[fields[1]] = words(fields[2]);
        } else if (fields[0] == "symbol") {
            p.rows[fields[1]] = Row{sorted(words(fields[2])), sorted(words(fields[3]))};
        }
    }
    return p;
}

std::vector<std::string> object_paths(const std::string& dir, const Pattern& p) {
    std::vector<std::string> paths;
    for (const std::string& m : p.modules) paths.push_back(dir + "/" + m + ".o");
    return paths;
}

std::string as_itself(const std::string& module) { return module; }

// The unmet needs are worked out from the report's own rows, so its unmet_needs list must agree
// with its table, order included.
void expect_set_matches(const Json& set, const Pattern& p, const ShownName& shown) {
    std::map<std::string, Row> rows, expected;
    Names unmet;
    for (const Json& row : set["symbols"].items) {
        Row r{sorted(row["needed_by"].strings()), sorted(row["exported_by"].strings())};
        if (!r.needed_by.empty() && r.exported_by.empty()) unmet.push_back(row["symbol"].text);
        rows[row["symbol"].text] = r;
    }
    for (const auto& [symbol, row] : p.rows)
        expected[symbol] = Row{shown_all(row.needed_by, shown), shown_all(row.exported_by, shown)};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(set["unmet_needs"].strings(), unmet);
    EXPECT_TRUE(set["exported_twice"].items.empty());
    EXPECT_EQ(sorted(set["objects"].strings()), shown_all(p.modules, shown));
}

void expect_objects_match(const Json& report, const Pattern& p, const ShownName& shown) {
    for (const std::string& module : p.modules) {
        const auto& objects = report["objects"].items;
        const auto object = std::find_if(objects.begin(), objects.end(), [&](const Json& o) {
            return o["module"].text == shown(module);
        });
        // Leaves this function only; the calling test goes on.
        ASSERT_NE(object, objects.end()) << shown(module);
        EXPECT_EQ((*object)["needs"].strings(), p.needs.at(module)) << module;
        Names exports;
        for (const Json& e : (*object)["exports"].items) {
            exports.push_back(e["name"].text);
            EXPECT_TRUE(e["names_agree"].boolean) << module;
        }
        const auto it = p.exports.find(module);
        // A module without an exports line in the pattern must export nothing.
        EXPECT_EQ(exports, it == p.exports.end() ? Names{} : it->second) << module;
    }
}

}  // namespace symdeps_test
