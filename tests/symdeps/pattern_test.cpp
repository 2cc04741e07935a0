// symdeps on each fixture set reproduces the set's dependency pattern, both
// for the generator's objects and for the same modules compiled by the C
// compilers of the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <sstream>

#include "expected_pattern.h"
#include "json.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

struct SetCase {
    const char* label;
    const char* dir;      // the directory of the set's objects
    const char* pattern;  // the expected data beside the test
    const char* machine;  // what the set's target says
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

constexpr SetCase generator_sets[] = {
    {"GeneratorPowerPC", SYMDEPS_FIXTURE_DIR "/ppc32", "ppc32", "EM_PPC"},
    {"GeneratorX86_64", SYMDEPS_FIXTURE_DIR "/x86_64", "x86_64", "EM_X86_64"},
    {"GeneratorArm", SYMDEPS_FIXTURE_SETS_DIR "/arm32", "arm32", "EM_ARM"},
    // All six modules again, so the table is the 32-bit ARM set's.
    {"GeneratorAArch64", SYMDEPS_FIXTURE_SETS_DIR "/aarch64", "arm32", "EM_AARCH64"},
};
constexpr SetCase compiled_sets[] = {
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

INSTANTIATE_TEST_SUITE_P(Generator, PatternTest, testing::ValuesIn(generator_sets),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Compiled, PatternTest, testing::ValuesIn(compiled_sets),
                         [](const auto& info) { return std::string(info.param.label); });
INSTANTIATE_TEST_SUITE_P(Trees, AllSetsTest,
                         testing::Values(std::pair{"Generator", Tree(generator_sets)},
                                         std::pair{"Compiled", Tree(compiled_sets)}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace symdeps_test
