// Static archives made by binutils' ar and by llvm-ar: GNU and BSD formats,
// with and without a symbol index, long member names, thin archives, members
// that are no objects, and archives broken in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "expected_pattern.h"
#include "json.h"
#include "run_tool.h"

namespace symdeps_test {
namespace {

namespace fs = std::filesystem;

// Used as a source only: the tests copy its objects or pass their paths to the tools, and write
// under scratch directories.
const std::string set_dir = SYMDEPS_FIXTURE_DIR "/x86_64";

// One row of the format table. make_archive appends the archive's path and the members to a copy
// of tool, so tool must end with the archiver's operation letters; is_thin reads that last word
// too.
struct ArchiveFormat {
    const char* name;
    std::vector<std::string> tool;  // the archiver and its options, before archive and members
    bool long_names;                // members named beyond the 15 characters of a header
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const ArchiveFormat& f, std::ostream* os) { *os << f.name; }

// In the operation letters s writes a symbol index, S leaves it out and T makes the archive thin.
// The names become suffixes of the test names, so they must be unique and hold no characters but
// letters, digits and underscores.
const ArchiveFormat archive_formats[] = {
    {"GnuWithIndex", {SYMDEPS_AR, "rcs"}, false},
    {"GnuWithoutIndex", {SYMDEPS_AR, "rcS"}, false},
    {"GnuLongNames", {SYMDEPS_AR, "rcs"}, true},
    {"Thin", {SYMDEPS_AR, "rcsT"}, true},
    {"BsdWithIndex", {SYMDEPS_LLVM_AR, "--format=bsd", "rcs"}, false},
    {"BsdLongNames", {SYMDEPS_LLVM_AR, "--format=bsd", "rcs"}, true},
    {"LlvmGnu", {SYMDEPS_LLVM_AR, "--format=gnu", "rcs"}, true},
};

// The whole word is compared, so a thin row has to spell its letters exactly this way and in last
// place.
bool is_thin(const ArchiveFormat& format) { return format.tool.back() == "rcsT"; }

// "tanglesecond.o" has 14 characters and fits in a member header;
// "tanglesecond_named_beyond_a_header.o" has 36 and does not, so the archiver must store it by its
// format's long-name scheme.
std::string file_name(const std::string& module, const ArchiveFormat& format) {
    return format.long_names ? module + "_named_beyond_a_header.o" : module + ".o";
}

// A thin archive keeps the path it was given for each member, here a whole one.
std::string member_name(const std::string& module, const ArchiveFormat& format,
                        const std::string& dir) {
    return (is_thin(format) ? dir + "/" : "") + file_name(module, format);
}

// An archive of the x86-64 set in `dir`, its members copies of the objects.
std::string make_archive(const ArchiveFormat& format, const std::string& dir, const Pattern& p) {
    std::vector<std::string> args = format.tool;
    const std::string archive = dir + "/set.a";
    args.push_back(archive);
    for (const std::string& module : p.modules) {
        const std::string member = dir + "/" + file_name(module, format);
        // copy_file throws when the target exists, so `dir` must not hold these members yet.
        fs::copy_file(set_dir + "/" + module + ".o", member);
        // Members go in by the pattern's module order, which the tests rely on when they compare
        // reported objects by index.
        args.push_back(member);
    }
    const ToolRun made = test_support::run_to_end(args);
    // An ASSERT cannot be used in a function that returns a value; the failure is recorded and the
    // path is returned all the same.
    EXPECT_EQ(made.status, 0) << made.err;
    return archive;
}

class ArchiveFormatTest : public testing::TestWithParam<ArchiveFormat> {};

// Runs once per row of archive_formats: the JSON report is held against the pattern member by
// member and as a whole, then the text report is checked for one member's line.
TEST_P(ArchiveFormatTest, MembersAreTheSetsModules) {
    const ArchiveFormat& format = GetParam();
    const std::string dir = scratch_dir(std::string("archive.") + format.name);
    const Pattern p = load_pattern("x86_64");
    const std::string archive = make_archive(format, dir, p);
    // Turns a pattern's module name into the report's: "tanglesecond" becomes
    // "set.a(tanglesecond.o)", or "set.a(DIR/tanglesecond_named_beyond_a_header.o)" in the thin
    // format. The pattern checks apply it to each name they expect.
    const ShownName shown = [&](const std::string& module) {
        return "set.a(" + member_name(module, format, dir) + ")";
    };

    const ToolRun run = run_symdeps({"--json", archive});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Json> report = parse_json(run.out);
    ASSERT_TRUE(report) << run.out;
    const auto& objects = (*report)["objects"].items;
    // Must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(objects.size(), p.modules.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::string member = member_name(p.modules[i], format, dir);
        EXPECT_EQ(objects[i]["module"].text, shown(p.modules[i]));
        // The module shows the archive's base name, the file its path as given on the command
        // line.
        EXPECT_EQ(objects[i]["file"].text, archive + "(" + member + ")");
        EXPECT_EQ(objects[i]["archive"].text, archive);
        EXPECT_EQ(objects[i]["member"].text, member);
    }
    expect_objects_match(*report, p, shown);
    // All members are for one target, so they must fall into a single set.
    ASSERT_EQ((*report)["target_sets"].items.size(), 1u);
    expect_set_matches((*report)["target_sets"].items[0], p, shown);

    const ToolRun text = run_symdeps({archive});
    EXPECT_TRUE(contains(text.out, shown("tanglesecond") + "  " + archive + "(" +
                                       member_name("tanglesecond", format, dir) + ")\n"))
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveFormatTest, testing::ValuesIn(archive_formats),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain object's JSON says it is in no archive.
TEST(Archives, PlainObjectsHaveNoArchive) {
    const std::optional<Json> report =
        parse_json(run_symdeps({"--json", set_dir + "/unknown.o"}).out);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["objects"].items.at(0)["archive"].kind, Json::Kind::null);
    EXPECT_EQ((*report)["objects"].items.at(0)["member"].kind, Json::Kind::null);
}

// Text and data members are passed over; a directory stands for its
// archives as well as its objects; a thin archive's missing member is that
// member's error alone.
TEST(Archives, MembersOfOtherKindsAndMissingThinMembers) {
    const std::string dir = scratch_dir("archive.mixed");
    write_file(dir + "/notes.txt", "not an object\n");
    fs::copy_file(set_dir + "/unknown.o", dir + "/unknown.o");
    fs::copy_file(set_dir + "/ringuser.o", dir + "/ringuser.o");
    ASSERT_EQ(test_support::run_to_end(
                  {SYMDEPS_AR, "rcs", dir + "/mixed.a", dir + "/notes.txt", dir + "/unknown.o"})
                  .status,
              0);
    fs::create_directory(dir + "/thin");
    // Made from its own directory, the thin archive names its members relative to it.
    ASSERT_EQ(
        test_support::run_to_end(
            {"sh", "-c",
             "cd '" + dir + "/thin' && '" SYMDEPS_AR "' rcsT thin.a ../unknown.o ../ringuser.o"})
            .status,
        0);
    // The archive is good while both files exist, so the error expected below can only come from
    // the removal.
    ASSERT_EQ(run_symdeps({dir + "/thin/thin.a"}).status, 0);
    fs::remove(dir + "/ringuser.o");

    // One run covers both: mixed.a is found through the directory, thin.a is an operand of its
    // own.
    const ToolRun run = run_symdeps({dir, dir + "/thin/thin.a"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "mixed.a(unknown.o)  " + dir + "/mixed.a(unknown.o)\n"))
        << run.out;
    EXPECT_FALSE(contains(run.out, "notes.txt")) << run.out;
    EXPECT_TRUE(contains(run.out, "thin.a(../unknown.o)  " + dir + "/thin/thin.a(../unknown.o)\n"))
        << run.out;
    // The member's name is taken relative to the archive's directory, not the working one:
    // "../ringuser.o" in DIR/thin/thin.a is looked for at DIR/thin/../ringuser.o.
    EXPECT_TRUE(contains(run.err, "symdeps: " + dir + "/thin/thin.a(../ringuser.o): member file " +
                                      dir + "/thin/../ringuser.o: cannot open: No such file"))
        << run.err;
}

// Files over a megabyte are mapped rather than read: a large archive's
// members are all found, and a large file of another kind is refused as a
// small one is.
TEST(Archives, LargeFilesAreMapped) {
    const std::string dir = scratch_dir("archive.large");
    // 3 << 19 is 1,572,864 bytes, so this file alone is over the megabyte (1,048,576), and so is
    // any archive that holds it.
    write_file(dir + "/padding.txt", std::string(3 << 19, 'x'));
    std::vector<std::string> args = {SYMDEPS_AR, "rcs", dir + "/large.a", dir + "/padding.txt"};
    const Pattern p = load_pattern("x86_64");
    for (const std::string& module : p.modules) args.push_back(set_dir + "/" + module + ".o");
    ASSERT_EQ(test_support::run_to_end(args).status, 0);
    ASSERT_GT(fs::file_size(dir + "/large.a"), std::uintmax_t{1} << 20);

    const ToolRun run = run_symdeps({dir + "/large.a", dir + "/padding.txt"});
    // The status comes from padding.txt as an operand; the archive itself reads without error.
    EXPECT_EQ(run.status, 1);
    for (const std::string& module : p.modules) {
        EXPECT_TRUE(
            contains(run.out, "large.a(" + module + ".o)  " + dir + "/large.a(" + module + ".o)\n"))
            << module << "\n"
            << run.out;
    }
    // Compared whole: the same text inside large.a must be passed over without a message.
    EXPECT_EQ(run.err, "symdeps: " + dir + "/padding.txt: not an ELF file\n");
}

// Offsets of the member headers of an archive, for the breakages below.
std::vector<std::size_t> member_headers(const std::string& bytes) {
    std::vector<std::size_t> headers;
    // The 8 bytes of the archive magic come first, and each member has a 60-byte header. The walk
    // trusts the size fields and expects the data to follow, so it needs a well-formed archive
    // that is not thin.
    for (std::size_t at = 8; at + 60 <= bytes.size();) {
        headers.push_back(at);
        // The size is decimal text in 10 columns at offset 48; stoul stops at the padding spaces.
        const std::size_t size = std::stoul(bytes.substr(at + 48, 10));
        // Data is padded to an even length: a 13-byte member whose header is at 8 puts the next
        // header at 8 + 60 + 13 + 1 = 82.
        at += 60 + size + (size & 1);
    }
    return headers;
}

// Matches the start of the header's name field, so `name` is a prefix; the space in "/0 " keeps it
// from matching a longer number. When nothing matches, the test is marked failed and the first
// header's offset is returned, which callers can still index with.
std::size_t header_named(const std::string& bytes, const std::string& name) {
    for (const std::size_t at : member_headers(bytes))
        if (bytes.compare(at, name.size(), name) == 0) return at;
    ADD_FAILURE() << "no member named " << name;
    return 8;
}

// Overwrites in place, so later offsets hold as long as the text ends within the archive.
void put_text(std::string& bytes, std::size_t at, const std::string& text) {
    bytes.replace(at, text.size(), text);
}

// One way to damage a good archive, with the part of the error message it must lead to. apply gets
// the intact bytes, so it may use member_headers to find its place.
struct ArchiveBreakage {
    const char* name;
    bool bsd;  // made by llvm-ar in BSD format, else by ar in GNU format, both with long names
    std::function<void(std::string&)> apply;
    const char* message;
};

void PrintTo(const ArchiveBreakage& b, std::ostream* os) { *os << b.name; }

const ArchiveBreakage archive_breakages[] = {
    {"TruncatedHeader", false, [](std::string& a) { a.resize(8 + 30); }, "truncated"},
    {"HeaderWithoutTerminator", false,
     [](std::string& a) { put_text(a, member_headers(a)[1] + 58, "xx"); },
     "does not end in the header terminator"},
    {"SizeNotDecimal", false, [](std::string& a) { put_text(a, member_headers(a)[1] + 48, "12a"); },
     "size field '12a"},
    {"SizeBeyondTheEnd", false,
     [](std::string& a) { put_text(a, member_headers(a).back() + 48, "999999999"); },
     "reach beyond the end of the archive"},
    {"LongNameBeyondTheTable", false,
     [](std::string& a) { put_text(a, header_named(a, "/0 "), "/9999"); },
     "lies beyond the long-name table"},
    {"LongNameWithoutTable", false,
     [](std::string& a) { put_text(a, header_named(a, "//"), "x/"); },
     "a long-name table that the archive does not have"},
    {"LongNameUnterminated", false,
     [](std::string& a) {
         const std::size_t table = header_named(a, "//") + 60;
         const std::size_t size = std::stoul(a.substr(table - 12, 10));
         for (std::size_t i = table; i < table + size; ++i)
             if (a[i] == '\n') a[i] = 'x';
     },
     "does not end inside the long-name table"},
    {"IndexCountBeyondIndex", false, [](std::string& a) { put_text(a, 8 + 60, "\x7f\xff"); },
     "the symbol index claims"},
    {"IndexPointsBetweenMembers", false,
     [](std::string& a) { a[8 + 60 + 4 + 3] = static_cast<char>(a[8 + 60 + 4 + 3] + 2); },
     "where no member begins"},
    // The last entry, after entries that point at members, at least one
    // of them at the member it pointed at before its change.
    {"IndexLastEntryPointsBetweenMembers", false,
     [](std::string& a) {
         std::size_t count = 0;
         for (std::size_t i = 0; i < 4; ++i)
             count = count << 8 | static_cast<unsigned char>(a[8 + 60 + i]);
         const std::size_t last = 8 + 60 + 4 + (count - 1) * 4 + 3;
         a[last] = static_cast<char>(a[last] + 2);
     },
     "where no member begins"},
    {"BsdNameLongerThanMember", true,
     [](std::string& a) { put_text(a, member_headers(a)[1] + 3, "99999"); }, "does not fit"},
    {"BsdIndexEntriesBeyondIndex", true,
     [](std::string& a) {
         // after the header and the 12 bytes of the index's name, "__.SYMDEF\0\0\0"
         put_text(a, 8 + 60 + 12 + 2, "\x7f");
     },
     "bytes of entries do not fit"},
};

class MalformedArchiveTest : public testing::TestWithParam<ArchiveBreakage> {};

// The broken archive stands between two good objects, which shows that the run goes on after it.
TEST_P(MalformedArchiveTest, IsRefusedWholeAndTheOthersAreReported) {
    const ArchiveBreakage& b = GetParam();
    const std::string dir = scratch_dir(std::string("archive.broken.") + b.name);
    const Pattern p = load_pattern("x86_64");
    // Long names are needed in both formats, as several breakages edit the long-name table or a
    // reference to a long name. The format's own name is not used here.
    const ArchiveFormat format =
        b.bsd ? ArchiveFormat{"", {SYMDEPS_LLVM_AR, "--format=bsd", "rcs"}, true}
              : ArchiveFormat{"", {SYMDEPS_AR, "rcs"}, true};
    const std::string archive = make_archive(format, dir, p);
    // Checked before the damage, so that a later refusal is due to the breakage.
    ASSERT_EQ(run_symdeps({archive}).status, 0);
    std::string bytes = read_file(archive);
    b.apply(bytes);
    write_file(archive, bytes);

    const ToolRun run = run_symdeps({set_dir + "/unknown.o", archive, set_dir + "/ringuser.o"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "symdeps: " + archive + ": malformed archive: ")) << run.err;
    EXPECT_TRUE(contains(run.err, b.message)) << run.err;
    // Not even members that come before the damaged place may be listed.
    EXPECT_FALSE(contains(run.out, "set.a(")) << run.out;
    EXPECT_TRUE(contains(run.out, "unknown  " + set_dir + "/unknown.o")) << run.out;
    EXPECT_TRUE(contains(run.out, "ringuser  " + set_dir + "/ringuser.o")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Breakages, MalformedArchiveTest, testing::ValuesIn(archive_breakages),
                         [](const auto& info) { return std::string(info.param.name); });

// The member headers of an archive as it is made, and the number of
// entries of its GNU index and where the first one lies.
std::size_t index_entries(const std::string& a) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < 4; ++i)
        count = count << 8 | static_cast<unsigned char>(a[8 + 60 + i]);
    return count;
}

void set_index_entry(std::string& a, std::size_t entry, std::uint32_t offset) {
    for (std::size_t i = 0; i < 4; ++i)
        a[8 + 60 + 4 + entry * 4 + i] = static_cast<char>(offset >> (24 - 8 * i));
}

void put_name(std::string& a, std::size_t header, const std::string& name) {
    put_text(a, header, name + std::string(16 - name.size(), ' '));
}

// Whatever a large archive holds, one thread and many report it alike, byte
// for byte, errors included: a stretch is kept only where the walk before it
// ends at its first header, and a fault or a table inside a stretch is met
// as the walk of one thread meets it.
struct StretchCase {
    const char* name;
    std::function<void(std::string&, const std::vector<std::size_t>& headers)> apply;
    const char* message;  // on standard error, for a broken archive
};

const StretchCase stretch_cases[] = {
    {"Sound", [](std::string&, const std::vector<std::size_t>&) {}, nullptr},
    {"HeaderBrokenLate",
     [](std::string& a, const std::vector<std::size_t>& h) {
         put_text(a, h[h.size() * 3 / 4] + 58, "xx");
     },
     "does not end in the header terminator"},
    // The walk leaps from inside one stretch into the middle of a member.
    {"SizeLeapsIntoAMember",
     [](std::string& a, const std::vector<std::size_t>& h) {
         const std::size_t at = h[h.size() / 2] + 48;
         put_text(a, at, std::to_string(std::stoul(a.substr(at, 10)) + 1000));
     },
     "malformed archive"},
    // Every stretch would start two bytes into a member.
    {"EveryIndexEntryOffByTwo",
     [](std::string& a, const std::vector<std::size_t>&) {
         for (std::size_t e = 0; e < index_entries(a); ++e) {
             const std::size_t last = 8 + 60 + 4 + e * 4 + 3;
             a[last] = static_cast<char>(a[last] + 2);
         }
     },
     "where no member begins"},
    // The index points at a header of the archive stored as a member: a
    // walk from there goes through that archive's members and on to the
    // next member of this one, a sound walk that starts where no walk from
    // the first header ever comes.
    {"IndexPointsIntoAStoredArchive",
     [](std::string& a, const std::vector<std::size_t>&) {
         const auto inner = static_cast<std::uint32_t>(header_named(a, "inner.a/") + 60 + 8);
         for (std::size_t e = 0; e < index_entries(a); ++e) set_index_entry(a, e, inner);
     },
     "where no member begins"},
    {"SecondIndexLate",
     [](std::string& a, const std::vector<std::size_t>& h) {
         put_name(a, h[h.size() * 3 / 4], "/");
     },
     "a second symbol index"},
    // A long-name table met after the first stretch's walk has begun
    // names the members after it, in every stretch: the text member made
    // for it is the archive's own table with other letters.
    {"LongNameTableInTheFirstStretch",
     [](std::string& a, const std::vector<std::size_t>&) {
         put_name(a, header_named(a, "names.txt/"), "//");
     },
     nullptr},
    {"LongNameTableLate",
     [](std::string& a, const std::vector<std::size_t>& h) {
         put_name(a, h[h.size() * 3 / 4], "//");
     },
     nullptr},
};

// An archive large enough to be walked in stretches by several threads
// (those stretches start at members its index names): 10,000 members of
// about 2 KiB with names beyond a header's, so the walks read the long-name
// table too, and two members of other kinds for the cases above. (llvm-ar
// makes it in a tenth of a second, where ar takes seconds.)
std::string make_large_archive(const std::string& dir) {
    const ToolRun generated = generate_x86_64_set(dir + "/set", 10000, 7);
    EXPECT_EQ(generated.status, 0) << generated.err;
    std::vector<fs::path> objects;
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/set/x86_64"))
        if (e.path().extension() == ".o") objects.push_back(e.path());
    std::sort(objects.begin(), objects.end());
    std::vector<std::string> members;
    for (const fs::path& object : objects) {
        const fs::path named =
            object.parent_path() / (object.stem().string() + "_named_beyond_a_header.o");
        fs::rename(object, named);
        members.push_back(named.string());
    }
    const auto make = [&](const std::string& archive, const std::vector<std::string>& files,
                          const char* options = "rcs") {
        std::vector<std::string> args = {SYMDEPS_LLVM_AR, "--format=gnu", options, archive};
        args.insert(args.end(), files.begin(), files.end());
        const ToolRun made = test_support::run_to_end(args);
        EXPECT_EQ(made.status, 0) << made.err;
    };
    make(dir + "/objects.a", members);
    const std::string objects_only = read_file(dir + "/objects.a");
    const std::size_t table = header_named(objects_only, "//") + 60;
    std::string names = objects_only.substr(table, std::stoul(objects_only.substr(table - 12, 10)));
    for (char& c : names)
        if (c == 'm') c = 'n';
    write_file(dir + "/names.txt", names);
    // Neither an index nor long names: its first header is a member's.
    for (const char* short_name : {"a.o", "b.o", "c.o"})
        fs::copy_file(members[0], dir + "/" + short_name);
    make(dir + "/inner.a", {dir + "/a.o", dir + "/b.o", dir + "/c.o"}, "rcS");
    members.insert(members.begin() + 5000, dir + "/inner.a");
    members.insert(members.begin() + 500, dir + "/names.txt");
    make(dir + "/large.a", members);
    return dir + "/large.a";
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Archives, OneThreadAndManyReportALargeArchiveAlike) {
    const std::string dir = scratch_dir("archive.stretches");
    const std::string large = make_large_archive(dir);
    ASSERT_GT(fs::file_size(large), std::uintmax_t{16} << 20);
    const std::string sound = read_file(large);
    for (const StretchCase& c : stretch_cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sound;
        c.apply(bytes, member_headers(bytes));
        const std::string archive = dir + "/" + c.name + ".a";
        write_file(archive, bytes);
        const ToolRun one = run_symdeps({"--jobs=1", archive});
        if (c.message) {
            EXPECT_EQ(one.status, 1);
            EXPECT_TRUE(contains(one.err, c.message)) << one.err;
        }
        if (bytes == sound) {
            EXPECT_EQ(one.status, 0) << one.err;
            EXPECT_EQ(count(one.out, "\n  target:"), 10000u);
        }
        for (const char* jobs : {"--jobs=2", "--jobs=16"}) {
            const ToolRun many = run_symdeps({jobs, archive});
            EXPECT_EQ(many.status, one.status) << jobs;
            EXPECT_TRUE(many.out == one.out) << jobs;
            EXPECT_EQ(many.err, one.err) << jobs;
        }
        fs::remove(archive);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace symdeps_test
