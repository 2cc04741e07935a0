// symdeps on each fixture set reproduces the set's dependency pattern, both
// for the generator's objects and for the same modules compiled by the C
// compilers of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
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
    const char* machine;  // what the set's target says
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

constexpr SetCase kGeneratorSets[] = {
    {"GeneratorPowerPC", SYMDEPS_FIXTURE_DIR "/ppc32", "ppc32", "EM_PPC"},
    {"GeneratorX86_64", SYMDEPS_FIXTURE_DIR "/x86_64", "x86_64", "EM_X86_64"},
    {"GeneratorArm", SYMDEPS_FIXTURE_SETS_DIR "/arm32", "arm32", "EM_ARM"},
};
constexpr SetCase kCompiledSets[] = {
    {"CompiledPowerPC", SYMDEPS_COMPILED_DIR "/ppc32", "ppc32", "EM_PPC"},
    {"CompiledX86_64", SYMDEPS_COMPILED_DIR "/x86_64", "x86_64", "EM_X86_64"},
    {"CompiledArm", SYMDEPS_COMPILED_DIR "/arm32", "arm32", "EM_ARM"},
};

class PatternTest : public testing::TestWithParam<SetCase> {};

TEST_P(PatternTest, ReproducesTheSetsTable) {
    const SetCase& c = GetParam();
    const Pattern p = load_pattern(c.pattern);
    std::vector<std::string> args{"--json"};
    for (const std::string& path : object_paths(c.dir, p)) args.push_back(path);
    const ToolRun run = run_symdeps(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report);
    ASSERT_EQ((*report)["target_sets"].items.size(), 1u);
    EXPECT_EQ((*report)["target_sets"].items[0]["target"]["machine"].text, c.machine);
    expect_set_matches((*report)["target_sets"].items[0], p);
    expect_objects_match(*report, p);
}

using Tree = std::span<const SetCase>;

class AllSetsTest : public testing::TestWithParam<std::pair<const char*, Tree>> {};

// All the sets' objects in one run still form one set per target, each with
// its own table, in the order of the operands.
TEST_P(AllSetsTest, KeepsTheTargetSetsApart) {
    const Tree sets = GetParam().second;
    std::vector<std::string> args{"--json"};
    for (const SetCase& c : sets) args.push_back(c.dir);
    const ToolRun run = run_symdeps(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report);
    const auto& found = (*report)["target_sets"].items;
    ASSERT_EQ(found.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i].label);
        EXPECT_EQ(found[i]["target"]["machine"].text, sets[i].machine);
        expect_set_matches(found[i], load_pattern(sets[i].pattern));
    }
}

INSTANTIATE_TEST_SUITE_P(Generator, PatternTest, testing::ValuesIn(kGeneratorSets),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Compiled, PatternTest, testing::ValuesIn(kCompiledSets),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Trees, AllSetsTest,
                         testing::Values(std::pair{"Generator", Tree(kGeneratorSets)},
                                         std::pair{"Compiled", Tree(kCompiledSets)}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace symdeps_test
