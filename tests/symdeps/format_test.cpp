// The three report formats, the operands, and what the reader tells of
// export records it cannot take at their word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "elf_image.h"
#include "json.h"
#include "object_writer.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

// The generator's objects: the formats do not depend on whose they are.
std::string objects_of(const std::string& target) {
    // The path is a directory, which symdeps takes as an operand standing for the objects in it;
    // tests that want a single object append its file name.
    return std::string(SYMDEPS_FIXTURE_DIR) + "/" + target;
}

// Two targets go into a single run, so this also pins that sets are kept apart: the expected
// strings hold one header for ppc32 and another for x86_64, each with its own count of 5 objects.
TEST(Formats, TextListsObjectsThenOneTablePerSet) {
    const ToolRun run = run_symdeps({objects_of("ppc32"), objects_of("x86_64")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The string runs from the module name to the end of the exports line, so the order of the
    // lines, their indentation and the `-` for an empty list are all pinned together.
    EXPECT_TRUE(contains(
        run.out, "tanglefirst  " + objects_of("ppc32") +
                     "/tanglefirst.o\n"
                     "  target:  ELFCLASS32 ELFDATA2MSB EM_PPC (32-bit big-endian PowerPC)\n"
                     "  needs:   d c b\n"
                     "  exports: -\n"))
        << run.out;
    EXPECT_TRUE(contains(
        run.out,
        "  exports: b (record __ksymtab_b at offset 0, address: R_PPC_ADDR32 against b)\n"));
    EXPECT_TRUE(contains(
        run.out,
        "  exports: c (record __ksymtab_c at offset 0, address: R_X86_64_64 against c)\n"));
    // The padding between the columns is part of the expected text, so a change of column width
    // fails here even when the names are right.
    EXPECT_TRUE(contains(
        run.out,
        "\ntarget set ELFCLASS32 ELFDATA2MSB EM_PPC (32-bit big-endian PowerPC), 5 objects\n"
        "  symbol      needed by     exported by\n"
        "  b           tanglefirst   tanglesecond\n"));
    // Needs are met within a target set and not across sets. The x86_64 objects export c, yet c
    // stays in this list of unmet needs for ppc32, while the x86_64 list further down starts at e.
    EXPECT_TRUE(contains(run.out,
                         "  unmet needs: c d e exported1 exported2 exported3 from_loop1 undefined\n"
                         "  exported twice: none\n"));
    EXPECT_TRUE(contains(run.out,
                         "\ntarget set ELFCLASS64 ELFDATA2LSB EM_X86_64 (64-bit little-endian "
                         "x86-64), 5 objects\n"));
    EXPECT_TRUE(
        contains(run.out, "  unmet needs: e exported1 exported2 exported3 from_loop1 undefined\n"));
}

TEST(Formats, JsonHasTheDocumentedStructure) {
    const std::string dir = scratch_dir("json");
    // A file that is no object must cost only itself: the run ends with status 1, yet the report
    // is still whole for the five good objects, and the bad file turns up under `errors` instead
    // of `objects`.
    write_file(dir + "/broken.o", "not an object");
    const ToolRun run = run_symdeps({"--json", objects_of("x86_64"), dir + "/broken.o"});
    EXPECT_EQ(run.status, 1);
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report) << run.out;
    ASSERT_EQ((*report)["objects"].items.size(), 5u);
    for (const Json& object : (*report)["objects"].items) {
        EXPECT_EQ(object["target"]["class"].text, "ELFCLASS64");
        EXPECT_EQ(object["target"]["data"].text, "ELFDATA2LSB");
        EXPECT_EQ(object["target"]["machine"].text, "EM_X86_64");
        // 62 is the ELF number of EM_X86_64; the report gives both the name and the number.
        EXPECT_EQ(object["target"]["machine_number"].number, 62);
        EXPECT_EQ(object["needs"].kind, Json::Kind::array);
        EXPECT_EQ(object["exports"].kind, Json::Kind::array);
        EXPECT_TRUE(contains(object["file"].text, object["module"].text + ".o"));
    }
    // The record is looked up by module name, so this part does not depend on the order of the
    // objects. The check against end() has to stop the test, since the iterator is dereferenced
    // next.
    const auto& objects = (*report)["objects"].items;
    const auto third = std::find_if(objects.begin(), objects.end(), [](const Json& o) {
        return o["module"].text == "tanglethird";
    });
    ASSERT_NE(third, objects.end());
    const Json& record = (*third)["exports"].items.at(0);
    EXPECT_EQ(record["name"].text, "c");
    EXPECT_EQ(record["record"].text, "__ksymtab_c");
    // Three sources give the name: the symbol of the record (`__ksymtab_c`), the text stored in
    // its name field, and the symbol its address is relocated against. Here the last two are both
    // c, which is what `names_agree` reports as true.
    EXPECT_EQ(record["name_field"].text, "c");
    EXPECT_EQ(record["offset"].number, 0);
    EXPECT_EQ(record["address"]["type"].text, "R_X86_64_64");
    EXPECT_EQ(record["address"]["type_number"].number, 1);
    EXPECT_EQ(record["address"]["symbol"].text, "c");
    EXPECT_TRUE(record["names_agree"].boolean);

    // All five readable objects share one target, so the first set holds the lot; broken.o has no
    // target and belongs to none.
    const Json& set = (*report)["target_sets"].items.at(0);
    EXPECT_EQ(set["objects"].items.size(), 5u);
    EXPECT_EQ(set["symbols"].items.at(0)["symbol"].text, "b");
    const Json& errors = (*report)["errors"];
    ASSERT_EQ(errors.items.size(), 1u);
    EXPECT_EQ(errors.items[0]["file"].text, dir + "/broken.o");
    EXPECT_EQ(errors.items[0]["message"].text, "not an ELF file");
}

TEST(Formats, DotDrawsModulesSymbolsAndEdges) {
    const ToolRun run = run_symdeps({"--dot", objects_of("ppc32")});
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with a start position of 0 can match only at the very beginning, so this is a test for
    // a prefix.
    EXPECT_EQ(run.out.rfind("digraph symdeps {\n", 0), 0u);
    EXPECT_TRUE(run.out.ends_with("}\n"));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '{'),
              std::count(run.out.begin(), run.out.end(), '}'));
    EXPECT_TRUE(contains(run.out, "label=\"32-bit big-endian PowerPC\""));
    // Directories are read in name order: ringuser, silentmulti, tanglefirst, ...
    EXPECT_TRUE(contains(run.out, "o2 [shape=box, label=\"tanglefirst\"];"));
    // Node numbers count from 0 in the order the objects were read: ringuser is o0, silentmulti
    // o1, tanglefirst o2 and tanglesecond o3. A new fixture whose name sorts before these would
    // shift the numbers expected here.
    EXPECT_TRUE(contains(run.out, "o3 [shape=box, label=\"tanglesecond\"];"));
    // An edge runs from the module that needs a symbol to the symbol, and a bold one from the
    // symbol to the module that exports it. So tanglefirst needs b and tanglesecond provides it.
    EXPECT_TRUE(contains(
        run.out,
        "s0_0 [shape=ellipse, label=\"b\"];\n    o2 -> s0_0;\n    s0_0 -> o3 [style=bold];"))
        << run.out;
    // c is needed but exported by no ppc32 object, and such a symbol is drawn dashed and red. It
    // is the second symbol of the set, hence s0_1 after s0_0 for b.
    EXPECT_TRUE(contains(run.out, "s0_1 [shape=ellipse, label=\"c\", style=dashed, color=red];"));
    // Graphviz itself reads the graph (./dev installs it).
    const std::string dir = scratch_dir("dot");
    write_file(dir + "/graph.dot", run.out);
    const ToolRun drawn =
        test_support::run_to_end({"dot", "-Tsvg", "-o", dir + "/graph.svg", dir + "/graph.dot"});
    // Both the status and the silence are checked, because Graphviz can print a warning and still
    // end with status 0.
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(drawn.err.empty()) << drawn.err;
}

TEST(Operands, DirectoriesAndListsStandForTheirObjects) {
    const std::string dir = scratch_dir("operands");
    const std::string list = dir + "/objects.list";
    // The empty line between the two paths is deliberate: it must be skipped and not taken for an
    // operand, so the report below has exactly two objects and no error.
    write_file(list, objects_of("ppc32") + "/tanglefirst.o\n\n" + objects_of("ppc32") +
                         "/tanglesecond.o\n");
    const ToolRun from_list = run_symdeps({"--json", "@" + list});
    ASSERT_EQ(from_list.status, 0) << from_list.err;
    const std::optional<Json> report = parse_json(from_list.out);
    ASSERT_TRUE(report);
    ASSERT_EQ((*report)["objects"].items.size(), 2u);
    EXPECT_EQ((*report)["objects"].items[1]["module"].text, "tanglesecond");

    // A list that cannot be opened is an error of the run, status 1, and not a usage error, which
    // would be status 2.
    const ToolRun missing_list = run_symdeps({"@" + dir + "/nothing.list"});
    EXPECT_EQ(missing_list.status, 1);
    EXPECT_TRUE(contains(missing_list.err, "nothing.list: cannot open list of objects"));
}

// A record whose two names differ is reported, and the text in its name
// field is the name that other objects' needs are met by.
TEST(Records, DisagreementIsReported) {
    std::optional<ElfImage> image = ElfImage::load(objects_of("x86_64") + "/tanglesecond.o");
    ASSERT_TRUE(image);
    const std::uint32_t ksymtab = image->section("__ksymtab");
    // A record starts with the address, one word wide, and the name text follows it. On x86_64 the
    // word is 8 bytes, so byte 8 of the section is the `b` of the first record, and it becomes
    // `x`. The symbol `__ksymtab_b` and the relocation against b are left alone, which is what
    // makes the two names differ.
    image->bytes.at(image->get_section(ksymtab, image->shdr().sh_offset) + image->word()) = 'x';
    const std::string dir = scratch_dir("disagree");
    write_file(dir + "/tanglesecond.o", image->bytes);

    const ToolRun text = run_symdeps({dir + "/tanglesecond.o"});
    // A disagreement is a finding in the report and not a failure, so the status stays 0.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(
        contains(text.out,
                 "  exports: x (record __ksymtab_b at offset 0, address: R_X86_64_64 against b) "
                 "DISAGREEMENT: name field \"x\" but address relocated against \"b\"\n"))
        << text.out;
    const ToolRun json = run_symdeps({"--json", dir + "/tanglesecond.o"});
    const std::optional<Json> report = parse_json(json.out);
    ASSERT_TRUE(report);
    const Json& record = (*report)["objects"].items.at(0)["exports"].items.at(0);
    EXPECT_FALSE(record["names_agree"].boolean);
    EXPECT_EQ(record["name"].text, "x");
    // The set's table lists the export under the text of the name field, x, and not under b, the
    // symbol of the relocation.
    EXPECT_EQ((*report)["target_sets"].items.at(0)["symbols"].items.back()["symbol"].text, "x");
}

// A need whose name holds the byte 0x01 and one whose name holds the text
// "\x01" must not look the same in any format.
TEST(Names, ControlBytesAndBackslashesStayApart) {
    const std::string dir = scratch_dir("names");
    // Both names are 9 bytes long, as `undefined` is. The first is one byte 0x01, `fined` and
    // three NULs; the explicit length 9 keeps those NULs, at which the constructor would otherwise
    // stop. Its literal is in two pieces because a `\x` escape takes every hex digit that follows:
    // written as one, `\x01f` would be the single byte 0x1f. The second name is a backslash, `x01`
    // and `fined`, 1 + 3 + 5 = 9.
    const std::pair<const char*, std::string> renamed[] = {
        {"byte", std::string("\x01"
                             "fined\0\0\0",
                             9)},
        {"text", std::string("\\x01fined")},
    };
    std::vector<std::string> args;
    for (const auto& [module, name] : renamed) {
        std::optional<ElfImage> image = ElfImage::load(objects_of("x86_64") + "/unknown.o");
        ASSERT_TRUE(image);
        // The search begins at the string table, so an earlier match elsewhere in the file cannot
        // be hit, and it includes the terminating NUL, so a longer name that merely starts with
        // `undefined` does not match. The length 10 is needed for that NUL to be part of the text.
        const std::size_t at = image->bytes.find(
            std::string("undefined\0", 10),
            image->get_section(image->section(".strtab"), image->shdr().sh_offset));
        ASSERT_NE(at, std::string::npos);
        // Nine bytes replace nine, so no offset in the file moves and the NUL after the name stays
        // where it was.
        image->bytes.replace(at, name.size(), name);
        args.push_back(dir + "/" + module + ".o");
        write_file(args.back(), image->bytes);
    }
    const ToolRun text = run_symdeps(args);
    EXPECT_EQ(text.status, 0) << text.err;
    // The byte 0x01 is shown as `\x01`, and a real backslash is doubled, so the other name reads
    // `\\x01`. Matching from `needs:` on matters: `\x01fined` alone would also be found inside the
    // longer form.
    EXPECT_TRUE(contains(text.out, "  needs:   \\x01fined\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "  needs:   \\\\x01fined\n")) << text.out;
    // The option has to stand before the file names, so a new list is built with `--dot` first;
    // the lambda is called on the spot.
    const ToolRun dot = run_symdeps([&] {
        std::vector<std::string> with = {"--dot"};
        with.insert(with.end(), args.begin(), args.end());
        return with;
    }());
    // A dot label treats the backslash as special itself, so each one of the text form is doubled
    // again: `\x01fined` becomes `\\x01fined` and `\\x01fined` becomes `\\\\x01fined`. The C++
    // literals double them once more.
    EXPECT_TRUE(contains(dot.out, "label=\"\\\\x01fined\"")) << dot.out;
    EXPECT_TRUE(contains(dot.out, "label=\"\\\\\\\\x01fined\"")) << dot.out;
}

struct AddendCase {
    const char* name;
    std::string object;      // exports b
    const char* relocation;  // the type on the record's address
    // Signed, since the report must show a negative addend as a subtraction.
    std::int64_t addend;
};

void PrintTo(const AddendCase& c, std::ostream* os) { *os << c.name; }

class AddendTest : public testing::TestWithParam<AddendCase> {};

// An address relocated against the right symbol but another place is not
// the variable's address: the addend is shown and the record disagrees.
// REL keeps the addend in the patched field, RELA in the entry.
TEST_P(AddendTest, NonzeroAddendIsADisagreement) {
    const AddendCase& c = GetParam();
    std::optional<ElfImage> image = ElfImage::load(c.object);
    ASSERT_TRUE(image);
    const std::string dir = scratch_dir(std::string("addend.") + c.name);
    const std::string path = dir + "/tanglesecond.o";
    // The untouched object is the control: the closing parenthesis and the newline directly after
    // `against b` show that it has neither an addend nor a disagreement, so whatever appears later
    // comes from the patch.
    const ToolRun before = run_symdeps({c.object});
    EXPECT_TRUE(contains(before.out, std::string("address: ") + c.relocation + " against b)\n"))
        << before.out;
    // The section name decides which kind of object this is. Looking up a section that is not
    // there ends in std::out_of_range, as from std::map::at in section(), and that leads to the
    // REL case in the handler. The lookup comes before the write, so the image is still unchanged
    // when it throws.
    try {
        const std::uint64_t entry = image->relocation_entry(".rela__ksymtab", 0);
        // The cast keeps the two's complement bits: -16 becomes 0xfffffffffffffff0, which read
        // back as a signed 8-byte field is -16 again.
        image->put(entry, image->rel().r_addend, static_cast<std::uint64_t>(c.addend));
    } catch (const std::out_of_range&) {
        // For REL the addend is whatever the relocated place already holds, here the address word
        // at the start of the first record. For -4 on arm32 the 4-byte word is 0xfffffffc.
        const std::uint64_t record =
            image->get_section(image->section("__ksymtab"), image->shdr().sh_offset);
        image->put(record, static_cast<std::uint64_t>(c.addend), image->word());
    }
    write_file(path, image->bytes);

    // The sign is set apart from the digits: 4 is shown as ` + 4` and -16 as ` - 16`. The text
    // report must repeat this both after the relocation and in the disagreement.
    const std::string shown =
        c.addend < 0 ? " - " + std::to_string(-c.addend) : " + " + std::to_string(c.addend);
    const ToolRun text = run_symdeps({path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, std::string("address: ") + c.relocation + " against b" + shown +
                                       ") DISAGREEMENT: name field \"b\" but address relocated " +
                                       "against \"b\"" + shown + "\n"))
        << text.out;
    const std::optional<Json> report = parse_json(run_symdeps({"--json", path}).out);
    ASSERT_TRUE(report);
    const Json& record = (*report)["objects"].items.at(0)["exports"].items.at(0);
    EXPECT_EQ(record["address"]["addend"].number, static_cast<double>(c.addend));
    EXPECT_FALSE(record["names_agree"].boolean);
}

// The cases cover both ways of storing an addend, 32-bit and 64-bit words, both byte orders and
// both signs. The two ARM cases go through the handler for REL, the others through the relocation
// entry.
INSTANTIATE_TEST_SUITE_P(
    Targets, AddendTest,
    testing::Values(
        AddendCase{"ArmRel", SYMDEPS_FIXTURE_SETS_DIR "/arm32/tanglesecond.o", "R_ARM_ABS32", 4},
        AddendCase{"CompiledArmRel", SYMDEPS_COMPILED_DIR "/arm32/tanglesecond.o", "R_ARM_ABS32",
                   -4},
        AddendCase{"PowerPCRela", SYMDEPS_FIXTURE_DIR "/ppc32/tanglesecond.o", "R_PPC_ADDR32", 8},
        AddendCase{"X86_64Rela", SYMDEPS_FIXTURE_DIR "/x86_64/tanglesecond.o", "R_X86_64_64", -16},
        AddendCase{"AArch64Rela", SYMDEPS_FIXTURE_SETS_DIR "/aarch64/tanglesecond.o",
                   "R_AARCH64_ABS64", 12}),
    [](const auto& info) { return std::string(info.param.name); });

// Relocation types the reader has no name for are shown by number.
TEST(Records, UnknownRelocationTypeIsShownByNumber) {
    for (const char* target : {"ppc32", "x86_64"}) {
        std::optional<ElfImage> image = ElfImage::load(objects_of(target) + "/tanglesecond.o");
        ASSERT_TRUE(image);
        const std::uint64_t entry = image->relocation_entry(".rela__ksymtab", 0);
        const Field info = image->rel().r_info;
        // The info word packs the symbol index above the type, so the index is taken out and put
        // back with the new type; thus `against b` must still hold. In ELF32 the shift is 8 and in
        // ELF64 it is 32: symbol 5 with type 200 is 5 * 256 + 200 = 1480 in the first. 200 also
        // fits the 8 bits that ELF32 has for a type.
        const std::uint64_t symbol = image->get(entry, info) >> image->rel().symbol_shift;
        image->put(entry, info, image->relocation_info(symbol, 200));
        const std::string dir = scratch_dir(std::string("reltype.") + target);
        write_file(dir + "/tanglesecond.o", image->bytes);
        const ToolRun run = run_symdeps({dir + "/tanglesecond.o"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "address: type 200 against b)")) << run.out;
    }
}

// A report that cannot be written out is a failed run, said with the
// system's reason, in every format.
TEST(Formats, AReportThatCannotBeWrittenFailsTheRun) {
    // `--jobs=1` stands for the text format: it selects no other one, and it keeps `$1` a real
    // argument in the command below.
    for (const char* format : {"--json", "--dot", "--jobs=1"}) {
        // The shell is there for the redirection. Its `$0` is the program, `$1` the option and
        // `$2` the object, and exec puts symdeps in the shell's place, so the status is the tool's
        // own. Writes to /dev/full fail with ENOSPC, whose text ends the expected message.
        const ToolRun run = test_support::run_to_end(
            {"sh", "-c", "exec \"$0\" \"$1\" \"$2\" >/dev/full", SYMDEPS_PROGRAM, format,
             objects_of("x86_64") + "/unknown.o"});
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_EQ(run.err, "symdeps: writing the report: No space left on device\n") << format;
    }
}

}  // namespace
}  // namespace symdeps_test

namespace symdeps_test {
namespace {

// -C shows C++ names as nm -C does: nm itself is the witness.
TEST(Demangle, NamesReadAsNmShowsThem) {
    const std::string dir = scratch_dir("demangle");
    // Two names that demangle, a plain C name, and one that has the `_Z` prefix but is no valid
    // mangled name; the last two must come through unchanged.
    const std::vector<std::string> needs = {"_ZN2ns3fooEv", "_Z3bari", "plain", "_Znot_mangled"};
    const std::string object = dir + "/cxx.o";
    write_file(object, object_needing(needs));
    const ToolRun nm = test_support::run_to_end({"nm", "-C", "-u", object});
    ASSERT_EQ(nm.status, 0) << nm.err;
    // nm lists them sorted, each "                 U name".
    std::istringstream lines(nm.out);
    std::vector<std::string> demangled;
    // The name starts two characters after the `U` that marks an undefined symbol. Demangled names
    // may hold spaces, so the rest of the line is taken whole.
    for (std::string line; std::getline(lines, line);)
        demangled.push_back(line.substr(line.find("U ") + 2));
    ASSERT_EQ(demangled.size(), needs.size());
    // These two checks are on nm: had it left the names mangled, comparing with its output would
    // prove nothing about demangling.
    EXPECT_TRUE(std::find(demangled.begin(), demangled.end(), "ns::foo()") != demangled.end());
    EXPECT_TRUE(std::find(demangled.begin(), demangled.end(), "bar(int)") != demangled.end());

    const ToolRun text = run_symdeps({"-C", object});
    ASSERT_EQ(text.status, 0) << text.err;
    // An object's needs keep the order of its symbols, which is the order of `needs` above.
    EXPECT_TRUE(contains(text.out, "  needs:   ns::foo() bar(int) plain _Znot_mangled\n"))
        << text.out;
    for (const std::string& name : demangled)
        EXPECT_TRUE(contains(text.out, "\n  " + name + " ")) << name;
    // The set's list is ordered by the mangled names, not by what is shown: `_Z3bari`,
    // `_ZN2ns3fooEv`, `_Znot_mangled`, `plain`, as `3` < `N` < `n` in byte order. Sorted by the
    // shown text, `_Znot_mangled` would come first.
    EXPECT_TRUE(contains(text.out, "  unmet needs: bar(int) ns::foo() _Znot_mangled plain\n"))
        << text.out;
    EXPECT_EQ(run_symdeps({"--demangle", object}).out, text.out);

    const ToolRun json = run_symdeps({"--json", "-C", object});
    const std::optional<Json> report = parse_json(json.out);
    ASSERT_TRUE(report) << json.out;
    // With -C a name in the JSON is an object with the raw and the demangled spelling. This holds
    // for needs, table rows and unmet needs alike, and `plain` carries a `demangled` field too,
    // though it has nothing to demangle.
    const Json& first = (*report)["objects"].items.at(0)["needs"].items.at(0);
    EXPECT_EQ(first["name"].text, "_ZN2ns3fooEv");
    EXPECT_EQ(first["demangled"].text, "ns::foo()");
    const Json& row = (*report)["target_sets"].items.at(0)["symbols"].items.at(0);
    EXPECT_EQ(row["symbol"]["name"].text, "_Z3bari");
    EXPECT_EQ(row["symbol"]["demangled"].text, "bar(int)");
    EXPECT_EQ((*report)["target_sets"].items.at(0)["unmet_needs"].items.at(3)["demangled"].text,
              "plain");
    // Without -C the document is as it always was: names are strings.
    const std::optional<Json> plain = parse_json(run_symdeps({"--json", object}).out);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["objects"].items.at(0)["needs"].strings(), needs);
    std::filesystem::remove_all(dir);
}

// The tables are made and written by as many threads as run: the report is
// the same byte for byte whatever their number, in every format.
TEST(Jobs, EveryNumberOfThreadsWritesTheSameReport) {
    const std::string dir = scratch_dir("jobs");
    const ToolRun generated = generate_x86_64_set(dir, 4000, 3);
    ASSERT_EQ(generated.status, 0) << generated.err;
    for (const std::vector<std::string>& format :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"},
          std::vector<std::string>{"--dot"}, std::vector<std::string>{"-C", "--json"}}) {
        std::vector<std::string> args = format;
        args.push_back("--jobs=1");
        args.push_back(dir + "/x86_64");
        const ToolRun one = run_symdeps(args);
        ASSERT_EQ(one.status, 0) << one.err;
        for (const char* jobs : {"--jobs=2", "--jobs=5", "--jobs=16", "--jobs=64"}) {
            // The jobs option sits just before the directory whatever the number of format
            // options: index 0 of 2 for the text format, index 2 of 4 for `-C --json`.
            args[args.size() - 2] = jobs;
            const ToolRun many = run_symdeps(args);
            EXPECT_EQ(many.status, 0);
            // Compared inside EXPECT_TRUE so that a difference does not print two whole reports;
            // the message names the thread count and format instead.
            EXPECT_TRUE(many.out == one.out) << jobs << (format.empty() ? "" : " " + format[0]);
        }
    }
    std::filesystem::remove_all(dir);
}

// The threads make the objects' parts in pieces of at least 512 objects,
// each into a buffer of its own, and write them in turn; an object whose
// names are too many for a buffer is written in its turn, a little at a
// time. Large objects in the first piece, in later ones, at a piece's end
// and in an archive all stand in their places, in both formats.
TEST(Jobs, ObjectsTooLargeForAPiecesBufferStandInTheirPlaces) {
    const std::string dir = scratch_dir("made_apart");
    // Writes an object and returns its path. Each has one need of its own and one shared by all,
    // so the table has both rows with a single module and a row with every module.
    const auto object = [&](const std::string& name, std::size_t many) {
        std::vector<std::string> needs{name + "_need", "shared"};
        // Some 600 KB of names, far more than an object's part made apart.
        for (std::size_t i = 0; i < many; ++i)
            needs.push_back("a_symbol_needed_many_times_over_" + std::to_string(i));
        const std::string path = dir + "/" + name + ".o";
        write_file(path, object_needing(needs));
        return path;
    };
    std::vector<std::string> ar{SYMDEPS_AR, "rcs", dir + "/libparts.a"};
    for (std::size_t m = 0; m < 40; ++m)
        ar.push_back(object("member" + std::to_string(m), m == 17 ? 20000 : 0));
    const ToolRun archived = test_support::run_to_end(ar);
    ASSERT_EQ(archived.status, 0) << archived.err;
    std::vector<std::string> operands{dir + "/libparts.a"};
    // With the archive's 40 members first, a piece ends at loose 471 and the
    // next starts at 472.
    const std::vector<std::size_t> large{31, 470, 471, 472, 1500, 2399};
    // Positions in the run are 40 more than the loose number: loose 471 is object 511, the last of
    // a first piece of 512, and loose 472 is object 512. Loose 31 lies inside that first piece,
    // and 2399 is the last object of all.
    for (std::size_t k = 0; k < 2400; ++k) {
        const bool is_large = std::find(large.begin(), large.end(), k) != large.end();
        operands.push_back(object("loose" + std::to_string(k), is_large ? 20000 : 0));
    }
    for (const std::vector<std::string>& format :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        // The jobs option goes first, ahead of the format and the operands, so that `args[0]` can
        // be replaced for the later runs.
        std::vector<std::string> args{"--jobs=1"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), operands.begin(), operands.end());
        const ToolRun one = run_symdeps(args);
        ASSERT_EQ(one.status, 0) << one.err;
        // The single-thread report is the reference, so its own order is checked before use;
        // equality alone would pass if every run misplaced an object in the same way.
        ASSERT_TRUE(contains(one.out, "libparts.a(member17.o)"));
        ASSERT_LT(one.out.find("(member16.o)"), one.out.find("(member17.o)"));
        ASSERT_LT(one.out.find("(member17.o)"), one.out.find("(member18.o)"));
        ASSERT_LT(one.out.find("loose470.o"), one.out.find("loose471.o"));
        for (const char* jobs : {"--jobs=2", "--jobs=5", "--jobs=16"}) {
            args[0] = jobs;
            const ToolRun many = run_symdeps(args);
            EXPECT_EQ(many.status, 0);
            EXPECT_TRUE(many.out == one.out) << jobs << " " << format.size();
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace symdeps_test
