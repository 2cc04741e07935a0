// Random module sets from the fixture generator, whose manifest tells each
// module's needs and exports: symdeps must find the same, and the same table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "json.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

using Names = std::vector<std::string>;

Names comma_list(const std::string& field) {
    Names out;
    if (field == "-") return out;
    std::istringstream in(field);
    for (std::string name; std::getline(in, name, ',');) out.push_back(name);
    return out;
}

struct Module {
    Names needs, exports;
};

std::map<std::string, Module> read_manifest(const std::string& path) {
    std::map<std::string, Module> modules;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cells(line);
        std::string name, needs, exports;
        std::getline(cells, name, '\t');
        std::getline(cells, needs, '\t');
        std::getline(cells, exports, '\t');
        modules[name] = Module{comma_list(needs), comma_list(exports)};
    }
    return modules;
}

TEST(Synthetic, FindsTheGeneratorsPattern) {
    const std::string dir = scratch_dir("synthetic");
    const ToolRun generated = test_support::run_to_end(
        {SYMDEPS_FIXTUREGEN, "--synthetic", "300", "--seed", "11", "-o", dir});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const std::map<std::string, Module> manifest = read_manifest(dir + "/manifest.tsv");
    ASSERT_EQ(manifest.size(), 300u);

    // The table the manifest implies, the same for every target.
    std::map<std::string, std::pair<Names, Names>> expected;
    for (const auto& [name, module] : manifest) {
        for (const std::string& need : module.needs) expected[need].first.push_back(name);
        for (const std::string& e : module.exports) expected[e].second.push_back(name);
    }

    for (const char* target : {"ppc32", "x86_64"}) {
        SCOPED_TRACE(target);
        const ToolRun run = run_symdeps({"--json", dir + "/" + target});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<Json> report = parse_json(run.out);
        ASSERT_TRUE(report);
        ASSERT_EQ((*report)["objects"].items.size(), manifest.size());
        for (const Json& object : (*report)["objects"].items) {
            const Module& m = manifest.at(object["module"].text);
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

}  // namespace
}  // namespace symdeps_test
