// Random module sets from the fixture generator, whose manifest tells each
// module's needs and exports: symdeps must find the same, and the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "json.h"
#include "run_tool.h"
#include "support/synthetic_manifest.h"

namespace symdeps_test {
namespace {

using Names = std::vector<std::string>;

// The manifest's modules by name.
std::map<std::string, test_support::ManifestEntry> read_manifest(const std::string& path) {
    std::map<std::string, test_support::ManifestEntry> modules;
    for (test_support::ManifestEntry& entry : test_support::read_manifest(path)) {
        modules[entry.module] = std::move(entry);
    }
    return modules;
}

TEST(Synthetic, FindsTheGeneratorsPattern) {
    const std::string dir = scratch_dir("synthetic");
    const ToolRun generated = test_support::run_to_end(
        {SYMDEPS_FIXTUREGEN, "--synthetic", "300", "--seed", "11", "-o", dir});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const auto manifest = read_manifest(dir + "/manifest.tsv");
    ASSERT_EQ(manifest.size(), 300u);

    // The table the manifest implies, the same for every target.
    std::map<std::string, std::pair<Names, Names>> expected;
    for (const auto& [name, module] : manifest) {
        for (const std::string& need : module.needs) expected[need].first.push_back(name);
        for (const std::string& e : module.exports) expected[e].second.push_back(name);
    }

    for (const char* target : {"ppc32", "x86_64", "aarch64"}) {
        SCOPED_TRACE(target);
        const ToolRun run = run_symdeps({"--json", dir + "/" + target});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<Json> report = parse_json(run.out);
        ASSERT_TRUE(report);
        ASSERT_EQ((*report)["objects"].items.size(), manifest.size());
        for (const Json& object : (*report)["objects"].items) {
            const test_support::ManifestEntry& m = manifest.at(object["module"].text);
            EXPECT_EQ(object["needs"].strings(), m.needs) << object["module"].text;
            Names exports;
            for (const Json& e : object["exports"].items) {
                exports.push_back(e["name"].text);
                EXPECT_TRUE(e["names_agree"].boolean);
            }
            EXPECT_EQ(exports, m.exports) << object["module"].text;
        }
        ASSERT_EQ((*report)["target_sets"].items.size(), 1u);
        const Json& set = (*report)["target_sets"].items[0];
        std::map<std::string, std::pair<Names, Names>> found;
        // Directories are read in name order, the manifest's order too.
        for (const Json& row : set["symbols"].items)
            found[row["symbol"].text] = {row["needed_by"].strings(), row["exported_by"].strings()};
        EXPECT_EQ(found, expected);
    }
}

// However many threads read the files, the report and the errors are the
// same bytes, in the operands' order.
TEST(Synthetic, ThreadsDoNotChangeTheReport) {
    const std::string dir = scratch_dir("threads");
    const ToolRun generated = generate_x86_64_set(dir, 500, 5);
    ASSERT_EQ(generated.status, 0) << generated.err;
    write_file(dir + "/x86_64/mod000100.o", "broken in the middle of the set");
    const std::vector<std::string> operands{dir + "/x86_64", dir + "/missing.o",
                                            std::string(SYMDEPS_FIXTURE_DIR) + "/ppc32"};
    for (const char* format : {"--json", "--dot", "--jobs=3"}) {
        SCOPED_TRACE(format);  // the last is the text report
        std::vector<std::string> one{format, "--jobs=1"}, many{format, "--jobs=7"};
        one.insert(one.end(), operands.begin(), operands.end());
        many.insert(many.end(), operands.begin(), operands.end());
        const ToolRun a = run_symdeps(one), b = run_symdeps(many);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(b.status, 1);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(a.err, "symdeps: " + dir + "/x86_64/mod000100.o: not an ELF file\nsymdeps: " +
                             dir + "/missing.o: cannot open: No such file or directory\n");
    }
}

// The members of a large archive are read in pieces by whichever threads
// are free while its headers are still walked: pieces that end inside the
// archive at odd places, members that are no objects or broken objects in
// the middle of one, a small archive read whole beside it, and an archive
// found malformed only at its end, after pieces of it were read, all give
// the report and errors of one thread.
TEST(Synthetic, MembersReadInPiecesGiveTheReportOfOneThread) {
    const std::string dir = scratch_dir("pieces");
    const ToolRun generated = generate_x86_64_set(dir, 1400, 7);
    ASSERT_EQ(generated.status, 0) << generated.err;
    std::vector<std::string> objects;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/x86_64"))
        objects.push_back(entry.path().string());
    std::sort(objects.begin(), objects.end());
    ASSERT_EQ(objects.size(), 1400u);
    write_file(dir + "/notes.txt", "not an object\n");
    write_file(dir + "/broken.o", std::string("\x7f"
                                              "ELF") +
                                      std::string(200, 'x'));
    const auto archive = [&](const std::string& name, std::size_t first, std::size_t end,
                             const std::vector<std::pair<std::size_t, std::string>>& extra) {
        std::vector<std::string> args{SYMDEPS_AR, "rcs", dir + "/" + name};
        for (std::size_t i = first; i < end; ++i) {
            for (const auto& [at, file] : extra)
                if (at == i) args.push_back(file);
            args.push_back(objects[i]);
        }
        const ToolRun made = test_support::run_to_end(args);
        ASSERT_EQ(made.status, 0) << made.err;
    };
    // 1,026 objects: two whole pieces of 512 and two members more.
    archive("big.a", 0, 1025, {{300, dir + "/notes.txt"}, {700, dir + "/broken.o"}});
    archive("small.a", 1025, 1399, {});
    // The same archive broken in its last header: the walk fails at the end.
    std::string bad = read_file(dir + "/big.a");
    bad.resize(bad.size() - 30);
    write_file(dir + "/bad.a", bad);
    const std::vector<std::string> operands{dir + "/big.a", objects[1399], dir + "/bad.a",
                                            dir + "/small.a"};
    for (const char* format : {"--json", "--dot", "--jobs=1"}) {
        SCOPED_TRACE(format);  // the last is the text report
        std::vector<std::string> one{format, "--jobs=1"};
        one.insert(one.end(), operands.begin(), operands.end());
        const ToolRun alone = run_symdeps(one);
        EXPECT_EQ(alone.status, 1);
        EXPECT_TRUE(contains(alone.err, "symdeps: " + dir + "/big.a(broken.o): ")) << alone.err;
        EXPECT_TRUE(contains(alone.err, "symdeps: " + dir + "/bad.a: malformed archive: "))
            << alone.err;
        EXPECT_FALSE(contains(alone.out, "bad.a(")) << alone.out;
        EXPECT_TRUE(contains(alone.out, "big.a(")) << alone.out;
        for (const char* jobs : {"--jobs=2", "--jobs=5", "--jobs=16"}) {
            SCOPED_TRACE(jobs);
            std::vector<std::string> many{format, jobs};
            many.insert(many.end(), operands.begin(), operands.end());
            const ToolRun run = run_symdeps(many);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, alone.out);
            EXPECT_EQ(run.err, alone.err);
        }
    }
}

// Warnings are written in the objects' order for any number of threads:
// objects that warn (GCC's intermediate code) among thousands that do not,
// near the start, in the middle and at the end of the run.
TEST(Synthetic, WarningsStandInTheObjectsOrderForAnyThreads) {
    const std::string dir = scratch_dir("warnings");
    const ToolRun generated = generate_x86_64_set(dir, 9000, 3);
    ASSERT_EQ(generated.status, 0) << generated.err;
    const std::string lto = SYMDEPS_COMPILED_DIR "/lto/gcc-unknown.o";
    std::string expected;
    for (const char* name : {"mod000010x.o", "mod004500x.o", "mod008999x.o"}) {
        const std::string copy = dir + "/x86_64/" + name;
        std::filesystem::copy_file(lto, copy);
        expected += "symdeps: " + copy + ": warning: ";
    }
    const ToolRun alone = run_symdeps({"--jobs=1", dir + "/x86_64"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::string prefixes;
    for (std::size_t at = 0; (at = alone.err.find("symdeps: ", at)) != std::string::npos;) {
        const std::size_t end = alone.err.find("warning: ", at) + 9;
        prefixes += alone.err.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(prefixes, expected) << alone.err;
    for (const char* jobs : {"--jobs=4", "--jobs=16"}) {
        const ToolRun run = run_symdeps({jobs, dir + "/x86_64"});
        EXPECT_EQ(run.err, alone.err) << jobs;
    }
}

}  // namespace
}  // namespace symdeps_test
