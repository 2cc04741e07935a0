// Broken objects, each made from a good one by changing one thing, are
// refused with a message that says what is wrong, and never read past.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "elf_image.h"
#include "run_tool.h"
#include "symdeps/elf_reader.h"

namespace symdeps_test {
namespace {

// Pairs good objects with small edits that each break one thing, and checks that the reader's
// error contains the text listed with the edit. One suite hands each pairing to read_object()
// directly; the other writes all broken copies of a base to disk and runs the tool once over them.
// Edits find fields through the image's own layout descriptions rather than fixed offsets, so one
// table serves 32-bit and 64-bit bases. Each edit gets a fresh image, so none sees another's
// damage.
struct Breakage {
    const char* name;
    std::function<void(ElfImage&)> apply;
    const char* message;  // a part of the reader's error
};

// The relocations of .text: RELA on most targets, REL on 32-bit ARM.
std::uint32_t text_relocations(const ElfImage& o) {
    // Relies on section() throwing for an absent name. The second lookup is outside the try, so an
    // object with neither section fails the test by its exception.
    try {
        return o.section(".rela.text");
    } catch (const std::out_of_range&) {
        return o.section(".rel.text");
    }
}
// The file offset of the first relocation record, where the section's data begins.
std::uint64_t text_relocation(const ElfImage& o) {
    return o.get_section(text_relocations(o), o.shdr().sh_offset);
}
void set_symtab(ElfImage& o, Field field, std::uint64_t value) {
    o.set_section(o.section(".symtab"), field, value);
}
void set_text_relocations(ElfImage& o, Field field, std::uint64_t value) {
    // Looked up on each call, as the section's index and even its name differ between bases.
    o.set_section(text_relocations(o), field, value);
}
// The section must not be empty. In a string table the last byte is the NUL that ends the last
// string, so overwriting it leaves that string open.
void break_last_byte(ElfImage& o, std::uint32_t s) {
    o.bytes.at(o.get_section(s, o.shdr().sh_offset) + o.get_section(s, o.shdr().sh_size) - 1) = 'x';
}
// The largest value an address-sized field of this object can hold, 32 or 64 bits wide.
std::uint64_t all_ones(const ElfImage& o) { return o.wide() ? ~std::uint64_t{0} : 0xffffffffu; }

const std::vector<Breakage>& breakages() {
    // Built on the first call and shared by both suites. Each entry must apply to each base, and
    // its name must be unique, since it becomes part of a test name and a file name. Sizes have to
    // suit both ELF classes: 30 bytes cut short the 52-byte header as well as the 64-byte one.
    static const std::vector<Breakage> list{
        {"NotElf", [](ElfImage& o) { o.bytes[3] = 'G'; }, "not an ELF file"},
        {"Empty", [](ElfImage& o) { o.bytes.clear(); }, "not an ELF file"},
        {"TruncatedHeader", [](ElfImage& o) { o.bytes.resize(30); }, "truncated"},
        {"TruncatedSectionTable", [](ElfImage& o) { o.bytes.resize(o.shoff + 3 * o.shdr().size); },
         "do not fit in the file"},
        {"SectionOffsetBeyondFile",
         [](ElfImage& o) {
             // Starts the section 16 bytes past the end, so no size could make it fit.
             o.set_section(o.section(".text"), o.shdr().sh_offset, o.bytes.size() + 16);
         },
         "beyond the end of the file"},
        {"SectionSizeBeyondFile",
         [](ElfImage& o) { o.set_section(o.section(".text"), o.shdr().sh_size, o.bytes.size()); },
         "beyond the end of the file"},
        {"SectionOffsetPlusSizeOverflows",
         [](ElfImage& o) {
             // Chosen so that offset plus size wraps round: in 32 bits 0xfffffff8 + 0x100 gives
             // 0xf8, a small number that a plain comparison with the file size could accept.
             o.set_section(o.section(".text"), o.shdr().sh_offset, all_ones(o) - 7);
             o.set_section(o.section(".text"), o.shdr().sh_size, 0x100);
         },
         "overflows"},
        {"ProgramHeadersBeyondFile", [](ElfImage& o) { o.set_header(o.ehdr().e_phnum, 0x100); },
         "program header table"},
        {"HugeSectionCount", [](ElfImage& o) { o.set_header(o.ehdr().e_shnum, 0xfeff); },
         "do not fit in the file"},
        {"HugeExtendedSectionCount",
         [](ElfImage& o) {
             // With e_shnum at 0, ELF takes the number of sections from sh_size of section header
             // 0, so both fields must change to reach that path.
             o.set_header(o.ehdr().e_shnum, 0);
             o.set_section(0, o.shdr().sh_size, all_ones(o));
         },
         "do not fit in the file"},
        {"HugeSymbolCount",
         [](ElfImage& o) { set_symtab(o, o.shdr().sh_size, o.sym().size * 0x8000000ull); },
         "beyond the end of the file"},
        {"SymbolTableEntrySizeZero", [](ElfImage& o) { set_symtab(o, o.shdr().sh_entsize, 0); },
         "sh_entsize is 0"},
        {"SymbolTableEntrySizeWrong",
         [](ElfImage& o) { set_symtab(o, o.shdr().sh_entsize, o.sym().size + 8); },
         "sh_entsize is"},
        {"RelocationEntrySizeZero",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_entsize, 0); }, "sh_entsize is 0"},
        {"RelocationEntrySizeWrong",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_entsize, o.rel().rela_size + 4); },
         "sh_entsize is"},
        {"SectionHeaderSizeZero", [](ElfImage& o) { o.set_header(o.ehdr().e_shentsize, 0); },
         "e_shentsize is 0"},
        {"SectionHeaderSizeWrong",
         [](ElfImage& o) { o.set_header(o.ehdr().e_shentsize, o.shdr().size + 4); },
         "e_shentsize is"},
        {"SymbolTableLinkOutOfRange",
         [](ElfImage& o) { set_symtab(o, o.shdr().sh_link, o.section_count + 3); },
         "is not a section index"},
        {"SymbolTableLinkNotStrings",
         [](ElfImage& o) { set_symtab(o, o.shdr().sh_link, o.section(".text")); },
         "which is not a string table"},
        {"SymbolTableInfoBeyondSymbols",
         [](ElfImage& o) { set_symtab(o, o.shdr().sh_info, o.symbol_count() + 1); },
         "is beyond its"},
        {"RelocationLinkOutOfRange",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_link, 0xffffff); },
         "is not a section index"},
        {"RelocationLinkNotSymbols",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_link, o.section(".strtab")); },
         "which is not the symbol table"},
        {"RelocationInfoOutOfRange",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_info, o.section_count); },
         "sh_info "},
        {"RelocationInfoNotPatchable",
         [](ElfImage& o) { set_text_relocations(o, o.shdr().sh_info, o.section(".symtab")); },
         "holds nothing to relocate"},
        {"SectionNameTableIndexOutOfRange",
         [](ElfImage& o) { o.set_header(o.ehdr().e_shstrndx, o.section_count); }, "e_shstrndx"},
        {"SectionNameTableNotStrings",
         [](ElfImage& o) { o.set_header(o.ehdr().e_shstrndx, o.section(".text")); },
         "not a string table"},
        {"SectionNameBeyondTable",
         [](ElfImage& o) {
             // The table's size is the first offset outside it; the last one inside is one less.
             o.set_section(o.section(".text"), o.shdr().sh_name,
                           o.get_section(o.section_names, o.shdr().sh_size));
         },
         "beyond the section name table"},
        {"SymbolNameBeyondTable",
         [](ElfImage& o) {
             // Aims at the symbol that marks b's export record, so the bad name is on a symbol the
             // reader has reason to look at.
             o.set_symbol(o.symbol("__ksymtab_b"), o.sym().st_name,
                          o.get_section(o.section(".strtab"), o.shdr().sh_size) + 5);
         },
         "beyond its string table"},
        {"StringTableWithoutNul", [](ElfImage& o) { break_last_byte(o, o.section(".strtab")); },
         "does not end in a NUL"},
        {"SectionNameTableWithoutNul", [](ElfImage& o) { break_last_byte(o, o.section_names); },
         "does not end in a NUL"},
        {"RelocationSymbolBeyondTable",
         [](ElfImage& o) {
             // Symbols count from 0, so the symbol count itself is the first index that names
             // none.
             o.put(text_relocation(o), o.rel().r_info, o.relocation_info(o.symbol_count(), 1));
         },
         "symbol index"},
        {"RelocationOffsetBeyondSection",
         [](ElfImage& o) {
             // An offset equal to the section's size points just past its last byte.
             o.put(text_relocation(o), o.rel().r_offset,
                   o.get_section(o.section(".text"), o.shdr().sh_size));
         },
         "lies beyond section"},
        {"ExportSectionNotWholeRecords",
         [](ElfImage& o) { o.set_section(o.section("__ksymtab"), o.shdr().sh_size, 63); },
         "64-byte export records"},
        {"SymbolSectionIndexOutOfRange",
         [](ElfImage& o) {
             // The last valid index is section_count - 1, so this one names no section.
             o.set_symbol(o.symbol("__ksymtab_b"), o.sym().st_shndx, o.section_count + 1);
         },
         "section index"},
        {"ExportRecordBeyondSection",
         [](ElfImage& o) { o.set_symbol(o.symbol("__ksymtab_b"), o.sym().st_value, 64); },
         "export record at"},
    };
    return list;
}

// A base must hold whatever the edits look up: .text with relocations, .symtab, .strtab, __ksymtab
// and the symbol __ksymtab_b. The label ends up in test names and in a directory name.
struct Base {
    const char* label;
    const char* path;  // an object that exports b, read with no error
};

// Mixes 32-bit and 64-bit objects, and RELA with the REL of 32-bit ARM, so that each check is
// tried on the different record layouts.
constexpr Base bases[] = {
    {"GeneratorPowerPC", SYMDEPS_FIXTURE_DIR "/ppc32/tanglesecond.o"},
    {"GeneratorX86_64", SYMDEPS_FIXTURE_DIR "/x86_64/tanglesecond.o"},
    {"CompiledPowerPC", SYMDEPS_COMPILED_DIR "/ppc32/tanglesecond.o"},
    {"CompiledX86_64", SYMDEPS_COMPILED_DIR "/x86_64/tanglesecond.o"},
    {"GeneratorArm", SYMDEPS_FIXTURE_SETS_DIR "/arm32/tanglesecond.o"},
    {"CompiledArm", SYMDEPS_COMPILED_DIR "/arm32/tanglesecond.o"},
    {"GeneratorAArch64", SYMDEPS_FIXTURE_SETS_DIR "/aarch64/tanglesecond.o"},
};

// Test names carry the labels; these keep the listing free of raw bytes.
void PrintTo(const Base& base, std::ostream* os) { *os << base.label; }
// GoogleTest finds these by argument-dependent lookup, so they have to stay in the namespace of
// their types.
void PrintTo(const Breakage& breakage, std::ostream* os) { *os << breakage.name; }

// Only whether the object was read, and why not, is looked at: what it kept
// goes with the arena.
toolbox::Result<symdeps::ObjectInfo> read_bytes(const std::string& bytes) {
    symdeps::Arena arena;
    // The span only views the bytes; the caller's string keeps them alive during the call.
    return symdeps::read_object(std::as_bytes(std::span(bytes.data(), bytes.size())), arena);
}

std::optional<ElfImage> load_base(const Base& base) { return ElfImage::load(base.path); }

// The tuple's order, base first, is what Combine() below produces and what the naming function
// takes apart.
class MalformedTest : public testing::TestWithParam<std::tuple<Base, Breakage>> {};

TEST_P(MalformedTest, IsRefusedWithItsReason) {
    const auto& [base, breakage] = GetParam();
    std::optional<ElfImage> image = load_base(base);
    ASSERT_TRUE(image) << base.path;
    // The untouched image must be read without error first; otherwise the refusal below could have
    // a cause other than the edit.
    ASSERT_TRUE(read_bytes(image->bytes).ok()) << read_bytes(image->bytes).error();
    breakage.apply(*image);
    const toolbox::Result<symdeps::ObjectInfo> result = read_bytes(image->bytes);
    // Stops here if the object was read after all, since there would be no error to search.
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(breakage.message), std::string::npos) << result.error();
}

// Runs each base with each breakage as a test of its own, so a failure names both.
INSTANTIATE_TEST_SUITE_P(Classes, MalformedTest,
                         testing::Combine(testing::ValuesIn(bases), testing::ValuesIn(breakages())),
                         [](const auto& info) {
                             // Gives names such as CompiledArm_NotElf. GoogleTest accepts only
                             // letters, digits and underscores here, and no name twice.
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Takes only a base, because one run of the tool covers the whole list of breakages.
class ProgramTest : public testing::TestWithParam<Base> {};

// Every broken file is named on standard error, the good one is still
// reported, and the exit status says that not all files were read.
TEST_P(ProgramTest, ReportsTheGoodFilesAndNamesTheBadOnes) {
    const Base& base = GetParam();
    std::optional<ElfImage> image = load_base(base);
    ASSERT_TRUE(image) << base.path;
    // A directory for each base keeps the tests from overwriting each other's files, which have
    // the same names.
    const std::string dir = scratch_dir(std::string("malformed.") + base.label);
    // The good file comes first, and the loop over the errors below counts on that by starting at
    // 1.
    std::vector<std::string> args{base.path};
    for (const Breakage& b : breakages()) {
        // Copied from the intact image each time, so a file has one fault and not those of the
        // entries before it.
        ElfImage broken = *image;
        b.apply(broken);
        args.push_back(dir + "/" + b.name + ".o");
        write_file(args.back(), broken.bytes);
    }
    // Never written, so a file that cannot be opened is also checked to be named without ending
    // the run.
    args.push_back(dir + "/missing.o");
    const ToolRun run = run_symdeps(args);
    EXPECT_EQ(run.status, 1);
    // Looks for the full prefix with the path and colon, so each file needs a message of its own.
    for (std::size_t i = 1; i < args.size(); ++i)
        EXPECT_NE(run.err.find("symdeps: " + args[i] + ": "), std::string::npos) << args[i] << "\n"
                                                                                 << run.err;
    EXPECT_NE(run.out.find("tanglesecond  " + std::string(base.path)), std::string::npos)
        << run.out;
    // The good object's export b must still be listed, which shows that its contents were reported
    // and not just its name.
    EXPECT_NE(run.out.find("\n  b  "), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Bases, ProgramTest, testing::ValuesIn(bases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace symdeps_test
