// Operands that are no object at all, or hardly one: FIFOs, devices,
// directories in a list, huge sparse files, empty directories and lists.
// Each is named with its reason, and the objects around it are reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "run_tool.h"

namespace symdeps_test {
namespace {

namespace fs = std::filesystem;

// Good operands placed on either side of the bad one, from two different targets. object_before
// also serves as valid content inside some cases' lists and directories.
const std::string object_before = SYMDEPS_FIXTURE_DIR "/ppc32/tanglefirst.o";
const std::string object_after = SYMDEPS_FIXTURE_DIR "/x86_64/tanglesecond.o";
// 64 GiB, or 68,719,476,736 bytes. The operand is widened before the shift because 64 << 30 does
// not fit a 32-bit int.
constexpr std::uintmax_t huge_size = std::uintmax_t{64} << 30;

// The name becomes both the test's suffix and part of its scratch directory, so it must be unique
// and hold only characters that GoogleTest accepts in a test name.
struct HostileCase {
    const char* name;
    // Makes the operand in `dir`; returns it and the path that the error names.
    std::function<std::pair<std::string, std::string>(const std::string& dir)> make;
    // Compared whole, as the text between the named path and the final newline.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostileCase.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::pair<std::string, std::string> same(const std::string& path) { return {path, path}; }

const HostileCase hostile_cases[] = {
    {"Fifo",
     [](const std::string& dir) {
         const std::string fifo = dir + "/pipe.o";
         // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would
         // hang the run.
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return same(fifo);
     },
     "not a regular file: a FIFO"},
    // Refused before it is read: an object already waiting in it changes
    // nothing. The writing end stays open for the test binary's life, for
    // the bytes to stay in the pipe.
    {"FifoWithAnObjectInIt",
     [](const std::string& dir) {
         const std::string fifo = dir + "/pipe.o";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(writer, 0);
         const std::string object = read_file(object_before);
         EXPECT_EQ(::write(writer, object.data(), object.size()),
                   static_cast<ssize_t>(object.size()));
         return same(fifo);
     },
     "not a regular file: a FIFO"},
    {"FifoInAList",
     [](const std::string& dir) {
         const std::string fifo = dir + "/pipe.o";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         write_file(dir + "/objects.list", fifo + "\n");
         // The operand is the list, but the error must name the entry inside it.
         return std::pair{"@" + dir + "/objects.list", fifo};
     },
     "not a regular file: a FIFO"},
    {"FifoInADirectory",
     [](const std::string& dir) {
         fs::create_directory(dir + "/objects");
         fs::copy_file(object_before, dir + "/objects/good.o");
         const std::string fifo = dir + "/objects/pipe.o";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return std::pair{dir + "/objects", fifo};
     },
     "not a regular file: a FIFO"},
    {"EndlessZerosAsAList",
     [](const std::string&) {
         return std::pair{"@/dev/zero", "/dev/zero"};
     },
     "line 1 of the list holds a NUL byte, which no path can"},
    {"LineLongerThanAPath",
     [](const std::string& dir) {
         write_file(dir + "/objects.list", object_before + "\n" + std::string(5000, 'a') + "\n");
         return std::pair{"@" + dir + "/objects.list", dir + "/objects.list"};
     },
     "line 2 of the list is longer than PATH_MAX (4096 bytes)"},
    {"CharacterDevice", [](const std::string&) { return same("/dev/null"); },
     "not a regular file: a character device"},
    // Endless bytes fill the largest read at once; then the status says what it is.
    {"EndlessZerosAsAnObject", [](const std::string&) { return same("/dev/zero"); },
     "not a regular file: a character device"},
    {"DirectoryInAList",
     [](const std::string& dir) {
         write_file(dir + "/objects.list", dir + "\n");
         return std::pair{"@" + dir + "/objects.list", dir};
     },
     "not a regular file: a directory"},
    {"HugeSparseFile",
     [](const std::string& dir) {
         const std::string huge = dir + "/huge.o";
         write_file(huge, "");
         fs::resize_file(huge, huge_size);
         return same(huge);
     },
     "not an ELF file"},
    {"EmptyDirectory",
     [](const std::string& dir) {
         fs::create_directory(dir + "/empty");
         write_file(dir + "/empty/notes.txt", "no objects here");
         return same(dir + "/empty");
     },
     "no object found: the directory holds no *.o or *.a file"},
    {"EmptyList",
     [](const std::string& dir) {
         write_file(dir + "/objects.list", "\n\n");
         return std::pair{"@" + dir + "/objects.list", dir + "/objects.list"};
     },
     "no object found: the list names no file"},
};

class HostileInputTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputTest, IsNamedAndTheOthersAreReported) {
    const HostileCase& c = GetParam();
    const std::string dir = scratch_dir(std::string("hostile.") + c.name);
    const auto [operand, named] = c.make(dir);
    const ToolRun run = run_symdeps({object_before, operand, object_after});
    EXPECT_EQ(run.status, 1);
    // Equality rather than a search, so a second complaint, such as one about a good object beside
    // the bad entry, also fails the case.
    EXPECT_EQ(run.err, "symdeps: " + named + ": " + c.message + "\n");
    EXPECT_TRUE(contains(run.out, "tanglefirst  " + object_before)) << run.out;
    EXPECT_TRUE(contains(run.out, "tanglesecond  " + object_after)) << run.out;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, testing::ValuesIn(hostile_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list that is a stream: a FIFO waits for its writer, as cat would, and
// standard input is a list like a file.
TEST(StreamedLists, AFifoWaitsForItsWriterAndStandardInputIsAList) {
    const std::string dir = scratch_dir("hostile.streamed");
    const std::string fifo = dir + "/objects.list";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so this needs its own thread. The
    // delay lets the tool reach the FIFO first, and the temporary stream closes at the end of its
    // statement, which gives the reader its end of file.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(fifo) << object_before << "\n" << object_after << "\n";
    });
    const ToolRun from_fifo = run_symdeps({"@" + fifo});
    writer.join();
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    const ToolRun direct = run_symdeps({object_before, object_after});
    EXPECT_EQ(from_fifo.out, direct.out);
    // The arguments after the script become $0, $1 and $2, so no path needs quoting inside it. A
    // pipeline's status is that of its last command, here the tool.
    const ToolRun from_stdin = test_support::run_to_end(
        {"/bin/sh", "-c", "printf '%s\\n%s\\n' \"$1\" \"$2\" | \"$0\" @/dev/stdin", SYMDEPS_PROGRAM,
         object_before, object_after});
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, direct.out);
    fs::remove_all(dir);
}

// A good object with 64 GiB of zero bytes after it is still a good object:
// only the places its headers point at are read, so the tail costs nothing.
TEST(HugeInput, OnlyTheTablesOfAHugeObjectAreRead) {
    const std::string dir = scratch_dir("hostile.huge_object");
    // Keeps the fixture's file name, so that the two reports can differ only in the path.
    const std::string huge = dir + "/tanglesecond.o";
    fs::copy_file(object_after, huge);
    fs::resize_file(huge, huge_size);
    const ToolRun run = run_symdeps({"--json", huge, object_after});
    EXPECT_EQ(run.status, 0) << run.err;
    const ToolRun reference = run_symdeps({"--json", object_after, object_after});
    std::string expected = reference.out;
    // The reference run names the fixture twice, and only the first occurrence of its path is
    // swapped for the huge copy's. If the path were missing, replace would throw and fail the
    // test.
    expected.replace(expected.find(object_after), object_after.size(), huge);
    EXPECT_EQ(run.out, expected);
    fs::remove_all(dir);
}

// Files up to a mebibyte are read, larger ones mapped: an object padded to
// either side of that limit (the read that asks for one byte more than it
// takes finds the larger ones) is reported as the object itself.
TEST(HugeInput, ObjectsAroundTheLargestReadAreReportedAlike) {
    const std::string dir = scratch_dir("hostile.read_limit");
    constexpr std::uintmax_t largest_read = 1 << 20;
    const ToolRun reference = run_symdeps({object_after});
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const std::uintmax_t size :
         {largest_read - 1, largest_read, largest_read + 1, largest_read + 2}) {
        SCOPED_TRACE(size);
        const std::string padded = dir + "/" + std::to_string(size) + "/tanglesecond.o";
        fs::create_directory(dir + "/" + std::to_string(size));
        fs::copy_file(object_after, padded);
        fs::resize_file(padded, size);
        for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
            const ToolRun run = run_symdeps({jobs, padded});
            EXPECT_EQ(run.status, 0) << run.err;
            std::string expected = reference.out;
            expected.replace(expected.find(object_after), object_after.size(), padded);
            EXPECT_EQ(run.out, expected) << jobs;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace symdeps_test
