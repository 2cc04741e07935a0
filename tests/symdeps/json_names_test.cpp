// Names in the JSON report read back byte for byte, by the tests' own JSON
// parser and by Python's: valid UTF-8 as it is; a name that is not UTF-8 as
// U+FFFD for each byte that is no part of a character, with its exact bytes
// in the member `<name>_hex` beside it, also in the lists of the target
// sets and in the errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "elf_image.h"
#include "json.h"
#include "run_tool.h"
#include "support/exact_json_strings.h"

namespace symdeps_test {
namespace {

struct Renamed {
    const char* module;
    std::string need;
    bool utf8;  // so it is shown as it is, without a need_hex
};

// Each need takes the place of "undefined" in the string table of the
// generator's unknown.o, so none is longer than its nine bytes.
const std::vector<Renamed> renamed{
    {"utf8", "caf\xc3\xa9", true},
    {"wide", "\xe2\x82\xac\xf0\x9f\x93\x81", true},  // U+20AC, U+1F4C1
    {"controls", "c\x01\x7f\xc2\x9b", true},         // U+0001, U+007F, U+009B
    {"quotes", "q\"\\", true},
    {"latin1", "caf\xe9", false},
    {"overlong", "o\xc0\xaf\xe0\x80\xaf", false},  // '/' in two and in three bytes
    {"surrogate", "s\xed\xa0\x80", false},         // U+D800
    {"cut", "t\xe2\x82", false},                   // a sequence cut short
    {"never", "n\xf5\xf8\xfe\xff", false},         // bytes no UTF-8 holds
    {"above", "a\xf4\x90\x80\x80", false},         // beyond U+10FFFF
};

// Module names that are file names: one UTF-8, one not.
const std::string utf8_module = "\xc3\xa9t\xc3\xa9";
const std::string latin1_module = "\xe9t\xe9";

// The bytes of member `name` of `object`, or of its element `index` when it
// is an array, as a reader gets them back.
std::string exact(const Json& object, const std::string& name, std::size_t index = 0) {
    const Json& member = object[name];
    const Json& hexes = object[name + "_hex"];
    const bool array = member.kind == Json::Kind::array;
    if (hexes.kind == Json::Kind::null) return array ? member.items.at(index).text : member.text;
    const std::string& digits = array ? hexes.items.at(index).text : hexes.text;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

class JsonNames : public testing::Test {
protected:
    // Each test may run in a process of its own, at the same time as the
    // others: each process makes its files in a directory of its own.
    static void SetUpTestSuite() {
        dir_ = scratch_dir("json_names." + std::to_string(::getpid()));
        const std::string& dir = dir_;
        std::optional<ElfImage> unknown = ElfImage::load(SYMDEPS_FIXTURE_DIR "/x86_64/unknown.o");
        ASSERT_TRUE(unknown);
        const std::size_t at = unknown->bytes.find(
            std::string("undefined\0", 10),
            unknown->get_section(unknown->section(".strtab"), unknown->shdr().sh_offset));
        ASSERT_NE(at, std::string::npos);
        for (const Renamed& object : renamed) {
            ElfImage image = *unknown;
            ASSERT_LE(object.need.size(), 9u) << object.module;
            image.bytes.replace(at, 10, object.need + std::string(10 - object.need.size(), '\0'));
            paths_.push_back(dir + "/" + object.module + ".o");
            write_file(paths_.back(), image.bytes);
        }
        for (const std::string& module : {utf8_module, latin1_module}) {
            paths_.push_back(dir + "/" + module + ".o");
            write_file(paths_.back(), read_file(SYMDEPS_FIXTURE_DIR "/x86_64/unknown.o"));
        }
        missing_ = dir + "/\xff-missing.o";
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), paths_.begin(), paths_.end());
        args.push_back(missing_);
        run_ = run_symdeps(args);
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static std::string dir_;
    static std::vector<std::string> paths_;
    static std::string missing_;
    static ToolRun run_;
};

std::string JsonNames::dir_;
std::vector<std::string> JsonNames::paths_;
std::string JsonNames::missing_;
ToolRun JsonNames::run_;

TEST_F(JsonNames, TheTestsParserReadsEveryNameBack) {
    EXPECT_EQ(run_.status, 1) << run_.err;
    const std::optional<Json> report = parse_json(run_.out);
    ASSERT_TRUE(report) << run_.out;
    const std::vector<Json>& objects = (*report)["objects"].items;
    ASSERT_EQ(objects.size(), renamed.size() + 2);
    std::size_t i = 0;
    for (const Renamed& expected : renamed) {
        const Json& object = objects.at(i++);
        EXPECT_EQ(object["module"].text, expected.module);
        EXPECT_EQ(exact(object, "needs"), expected.need) << expected.module;
        // Only a name that is not UTF-8 carries its bytes twice.
        EXPECT_EQ(object["needs_hex"].kind == Json::Kind::null, expected.utf8) << expected.module;
    }
    for (const std::string& module : {utf8_module, latin1_module}) {
        const Json& object = objects.at(i++);
        EXPECT_EQ(exact(object, "module"), module);
        EXPECT_EQ(exact(object, "file"), paths_.at(i - 1));
        EXPECT_EQ(object["module_hex"].kind == Json::Kind::null, module == utf8_module);
    }
    // The set's lists of modules and symbols, and the error's file.
    const Json& set = (*report)["target_sets"].items.at(0);
    const std::vector<Json>& listed = set["objects"].items;
    ASSERT_EQ(listed.size(), objects.size());
    EXPECT_EQ(exact(set, "objects", listed.size() - 1), latin1_module);
    EXPECT_EQ(exact(set, "objects", listed.size() - 2), utf8_module);
    std::vector<std::string> unmet;
    for (std::size_t n = 0; n < set["unmet_needs"].items.size(); ++n)
        unmet.push_back(exact(set, "unmet_needs", n));
    for (const Renamed& expected : renamed) {
        EXPECT_NE(std::find(unmet.begin(), unmet.end(), expected.need), unmet.end())
            << expected.module;
    }
    for (const Json& row : set["symbols"].items) {
        const std::string symbol = exact(row, "symbol");
        if (symbol != "undefined") continue;
        ASSERT_EQ(row["needed_by"].items.size(), 2u);
        EXPECT_EQ(exact(row, "needed_by", 0), utf8_module);
        EXPECT_EQ(exact(row, "needed_by", 1), latin1_module);
    }
    const Json& error = (*report)["errors"].items.at(0);
    EXPECT_EQ(exact(error, "file"), missing_);
}

TEST_F(JsonNames, PythonReadsEveryNameBack) {
    const test_support::ExactStrings read = test_support::exact_json_strings(run_.out);
    ASSERT_EQ(read.refusal, "");
    std::size_t i = 0;
    for (const Renamed& expected : renamed) {
        EXPECT_EQ(read.by_path.at("/objects/" + std::to_string(i++) + "/needs/0"), expected.need)
            << expected.module;
    }
    for (const std::string& module : {utf8_module, latin1_module}) {
        EXPECT_EQ(read.by_path.at("/objects/" + std::to_string(i++) + "/module"), module);
    }
    EXPECT_EQ(read.by_path.at("/errors/0/file"), missing_);
}

// Text and DOT go on showing every byte outside printable ASCII as \xNN.
TEST_F(JsonNames, TextShowsTheSameNamesByteForByte) {
    const ToolRun text = run_symdeps({paths_.at(1), paths_.at(9)});  // "wide" and "above"
    EXPECT_TRUE(contains(text.out, "  needs:   \\xe2\\x82\\xac\\xf0\\x9f\\x93\\x81\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "  needs:   a\\xf4\\x90\\x80\\x80\n")) << text.out;
}

}  // namespace
}  // namespace symdeps_test
