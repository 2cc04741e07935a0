// symdeps on each fixture set reproduces the set's dependency pattern, both
// for the generator's objects and for the same modules compiled by the C
// compilers of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "json.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

using Names = std::vector<std::string>;

struct Row {
    Names needed_by, exported_by;
    bool operator==(const Row&) const = default;
};

struct Pattern {
    std::vector<std::string> modules;  // in the order of the needs lines
    std::map<std::string, Names> needs, exports;
    std::map<std::string, Row> rows;
};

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

void expect_set_matches(const Json& set, const Pattern& p) {
    std::map<std::string, Row> rows;
    Names unmet;
    for (const Json& row : set["symbols"].items) {
        Row r{sorted(row["needed_by"].strings()), sorted(row["exported_by"].strings())};
        if (!r.needed_by.empty() && r.exported_by.empty()) unmet.push_back(row["symbol"].text);
        rows[row["symbol"].text] = r;
    }
    EXPECT_EQ(rows, p.rows);
    EXPECT_EQ(set["unmet_needs"].strings(), unmet);
    EXPECT_TRUE(set["exported_twice"].items.empty());
    EXPECT_EQ(sorted(set["objects"].strings()), sorted(p.modules));
}

void expect_objects_match(const Json& report, const Pattern& p) {
    std::size_t seen = 0;
    for (const Json& object : report["objects"].items) {
        const std::string module = object["module"].text;
        if (!p.needs.count(module)) continue;
        ++seen;
        EXPECT_EQ(object["needs"].strings(), p.needs.at(module)) << module;
        Names exports;
        for (const Json& e : object["exports"].items) {
            exports.push_back(e["name"].text);
            EXPECT_TRUE(e["names_agree"].boolean) << module;
        }
        const auto it = p.exports.find(module);
        EXPECT_EQ(exports, it == p.exports.end() ? Names{} : it->second) << module;
    }
    EXPECT_EQ(seen, p.modules.size());
}

struct SetCase {
    const char* label;
    const char* dir;      // the directory of the set's objects
    const char* pattern;  // the expected data beside the test
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class PatternTest : public testing::TestWithParam<SetCase> {};

TEST_P(PatternTest, ReproducesTheSetsTable) {
    const SetCase& c = GetParam();
    const Pattern p = load_pattern(c.pattern);
    if (!std::filesystem::exists(std::string(c.dir) + "/" + p.modules.front() + ".o"))
        GTEST_SKIP() << "no objects in " << c.dir;
    std::vector<std::string> args{"--json"};
    for (const std::string& path : object_paths(c.dir, p)) args.push_back(path);
    const ToolRun run = run_symdeps(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report);
    ASSERT_EQ((*report)["target_sets"].items.size(), 1u);
    expect_set_matches((*report)["target_sets"].items[0], p);
    expect_objects_match(*report, p);
}

struct TreeCase {
    const char* label;
    const char* root;  // holding ppc32/ and x86_64/
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class BothSetsTest : public testing::TestWithParam<TreeCase> {};

// All ten objects in one run still form two sets, each with its own table.
TEST_P(BothSetsTest, KeepsTheTargetSetsApart) {
    const std::filesystem::path root = GetParam().root;
    const Pattern ppc = load_pattern("ppc32"), x86 = load_pattern("x86_64");
    if (!std::filesystem::exists(root / "ppc32") || !std::filesystem::exists(root / "x86_64"))
        GTEST_SKIP() << "objects of only one target below " << root;
    const ToolRun run =
        run_symdeps({"--json", (root / "x86_64").string(), (root / "ppc32").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report);
    const auto& sets = (*report)["target_sets"].items;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["target"]["machine"].text, "EM_X86_64");
    expect_set_matches(sets[0], x86);
    EXPECT_EQ(sets[1]["target"]["machine"].text, "EM_PPC");
    EXPECT_EQ(sets[1]["target"]["class"].text, "ELFCLASS32");
    EXPECT_EQ(sets[1]["target"]["data"].text, "ELFDATA2MSB");
    expect_set_matches(sets[1], ppc);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PatternTest,
    testing::Values(SetCase{"GeneratorPowerPC", SYMDEPS_FIXTURE_DIR "/ppc32", "ppc32"},
                    SetCase{"GeneratorX86_64", SYMDEPS_FIXTURE_DIR "/x86_64", "x86_64"},
                    SetCase{"CompiledPowerPC", SYMDEPS_COMPILED_DIR "/ppc32", "ppc32"},
                    SetCase{"CompiledX86_64", SYMDEPS_COMPILED_DIR "/x86_64", "x86_64"}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Trees, BothSetsTest,
                         testing::Values(TreeCase{"Generator", SYMDEPS_FIXTURE_DIR},
                                         TreeCase{"Compiled", SYMDEPS_COMPILED_DIR}),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace symdeps_test
