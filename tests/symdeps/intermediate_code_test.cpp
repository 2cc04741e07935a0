// Objects whose symbols a compiler keeps in its own intermediate code for
// link-time optimisation: GCC's, an ELF file with .gnu.lto_* sections, get a
// warning; clang's, LLVM bitcode, are named as such.
#include <gtest/gtest.h>

#include "json.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

// Runs the tool on one GCC and one clang object, first each alone and then both in an archive, and
// checks exit status, error output and report. The two share the sentence below but not the
// outcome: for the GCC object it is a warning and the status stays 0, for bitcode it ends an error
// and the status is 1.
constexpr const char* intermediate_warning =
    "holds compiler intermediate code; its symbols are not in the ELF symbol table";
const std::string gcc_object = SYMDEPS_COMPILED_DIR "/lto/gcc-unknown.o";
const std::string clang_object = SYMDEPS_COMPILED_DIR "/lto/clang-unknown.o";

TEST(IntermediateCode, GccObjectIsReadWithAWarning) {
    const ToolRun text = run_symdeps({gcc_object});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "symdeps: " + gcc_object + ": warning: " + intermediate_warning + "\n");
    EXPECT_NE(text.out.find("  needs:   -\n  exports: -\n  warning: " +
                            std::string(intermediate_warning) + "\n"),
              std::string::npos)
        << text.out;
    // The JSON report must carry the same warning as the text, as the only entry of the object's
    // list.
    const std::optional<Json> report = parse_json(run_symdeps({"--json", gcc_object}).out);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["objects"].items.at(0)["warnings"].strings(),
              std::vector<std::string>{intermediate_warning});
}

TEST(IntermediateCode, BitcodeIsNamedAsSuch) {
    const ToolRun run = run_symdeps({clang_object});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "symdeps: " + clang_object + ": LLVM bitcode, not an ELF file: it " +
                           intermediate_warning + "\n");
}

TEST(IntermediateCode, ArchiveMembersToo) {
    const std::string dir = scratch_dir("lto.archive");
    // The S keeps ar from writing a symbol index. Without the archive the checks below would mean
    // nothing, so a failure stops the test here.
    ASSERT_EQ(
        test_support::run_to_end({SYMDEPS_AR, "rcS", dir + "/lto.a", gcc_object, clang_object})
            .status,
        0);
    const ToolRun run = run_symdeps({dir + "/lto.a"});
    EXPECT_EQ(run.status, 1);
    // Searched for rather than compared whole, since both members write to the same error output.
    EXPECT_NE(run.err.find("lto.a(clang-unknown.o): LLVM bitcode, not an ELF file"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("lto.a(gcc-unknown.o): warning: " + std::string(intermediate_warning)),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace symdeps_test
