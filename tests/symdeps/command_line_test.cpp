// The command line: long options with values, abbreviations and `--`, the
// help and version texts, and usage errors with status 2.
#include <gtest/gtest.h>

#include "json.h"
#include "pathrelay_version.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

const std::string good_object = SYMDEPS_FIXTURE_DIR "/x86_64/tanglesecond.o";

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // a part of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, IsStatusTwoWithTheReasonOnStandardError) {
    const UsageCase& c = GetParam();
    const ToolRun run = run_symdeps(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    // Said as every getopt_long program says it: one line, then where to look.
    EXPECT_TRUE(run.err.starts_with("symdeps: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\nTry 'symdeps --help' for more information.\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    testing::Values(
        UsageCase{"NoOperands", {}, "symdeps: no objects given"},
        UsageCase{
            "UnknownOption", {"--frobnicate", good_object}, "unrecognized option '--frobnicate'"},
        UsageCase{"UnknownShortOption", {"-q", good_object}, "invalid option -- 'q'"},
        UsageCase{"AmbiguousAbbreviation", {"--j", good_object}, "'--j' is ambiguous"},
        UsageCase{"JobsWithoutValue", {"--jobs"}, "requires an argument"},
        UsageCase{"JobsZero", {"--jobs=0", good_object}, "--jobs needs a whole number from 1 to"},
        UsageCase{"JobsNotANumber", {"-j", "many", good_object}, "not 'many'"},
        UsageCase{"JobsTooMany", {"--jobs", "100000", good_object}, "not '100000'"},
        UsageCase{"ValueOnAFlag", {"--json=yes", good_object}, "doesn't allow an argument"},
        UsageCase{"JsonAndDot",
                  {"--dot", "--json", good_object},
                  "--json and --dot cannot be given together"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpListsEveryOptionOnStandardOutput) {
    const ToolRun run = run_symdeps({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_TRUE(run.out.starts_with("usage: symdeps ")) << run.out;
    for (const char* option :
         {"--json", "--dot", "-C, --demangle", "-j, --jobs=N", "-h, --help", "--version"})
        EXPECT_TRUE(contains(run.out, option)) << option;
    EXPECT_EQ(run_symdeps({"-h"}).out, run.out);
}

TEST(CommandLine, VersionIsTheProjects) {
    const ToolRun run = run_symdeps({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "symdeps " PATHRELAY_VERSION "\n");
    // The generated header against the project's version as CMake has it.
    EXPECT_EQ(std::string(PATHRELAY_VERSION), PROJECT_VERSION);
}

// --opt=value, --opt value, -jN, an unambiguous abbreviation: all the same run.
TEST(CommandLine, OptionSpellingsAgree) {
    const ToolRun reference = run_symdeps({"--json", "--jobs", "2", good_object});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_TRUE(parse_json(reference.out));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--jobs=2", good_object},
          std::vector<std::string>{"--js", "-j2", good_object},
          std::vector<std::string>{"--jso", "--job=2", good_object},
          std::vector<std::string>{"-j", "2", "--json", good_object}}) {
        const ToolRun run = run_symdeps(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference.out) << args[0] << " " << args[1];
    }
}

// After `--` everything is an operand, even what looks like an option; and
// options stop at the first operand, so a file may be named like one.
TEST(CommandLine, DoubleDashEndsTheOptions) {
    const ToolRun run = run_symdeps({good_object, "--", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "symdeps: --json: cannot open: No such file or directory"))
        << run.err;
    EXPECT_TRUE(contains(run.out, "tanglesecond  " + good_object)) << run.out;
}

}  // namespace
}  // namespace symdeps_test
