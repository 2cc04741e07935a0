// The library's system calls: each failure names the call and keeps its
// errno; each success gives what the call made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "toolbox/file_system.h"
#include "toolbox/files.h"

namespace {

// A fresh directory, removed with what is in it at the end.
class Scratch {
public:
    // mkdtemp overwrites the X's in place, so the template is a writable array and not a string
    // literal. If it fails, path_ stays empty, which is how a caller can tell.
    Scratch() {
        char name[] = "/tmp/toolbox_tests.XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    // The result is dropped, so a failed cleanup does not fail the test. The single quotes suffice
    // because the path holds only the fixed template and the characters mkdtemp put in it.
    ~Scratch() {
        if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
    }
    // Joins without a check: if path_ were empty, "file" would become "/file", a name in the root
    // directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One call that must fail. `call` prepares what it needs inside the scratch directory and returns
// the error, taken from `.error` where the function gives an ErrorOr and directly where it gives
// an Error.
struct FailureCase {
    const char* name;
    std::function<sysio::Error(const Scratch&)> call;
    const char* failed_call;
    int number;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SystemCallFailure : public testing::TestWithParam<FailureCase> {};

// Every case gets a Scratch of its own, so a name one case creates, such as "file", is never there
// for another.
TEST_P(SystemCallFailure, NamesTheCallAndItsErrno) {
    const Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const sysio::Error error = GetParam().call(scratch);
    // An Error is true when it holds a failure. The check is fatal, so the call and number are
    // compared only when there was one.
    ASSERT_TRUE(error);
    EXPECT_STREQ(error.call, GetParam().failed_call);
    EXPECT_EQ(error.number, GetParam().number) << std::strerror(error.number);
}

// A descriptor open the wrong way round for the call.
sysio::Fd open_file(const Scratch& scratch, int flags) {
    // O_CREAT lets a case open "file" without making it first, and `flags` brings the access mode.
    // The 0600 counts only when the file is created.
    return sysio::Fd(::open((scratch / "file").c_str(), flags | O_CREAT | O_CLOEXEC, 0600));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SystemCallFailure,
    testing::Values(
        FailureCase{"OpenMissing",
                    [](const Scratch& s) {
                        return toolbox::open_for_reading((s / "missing").c_str()).error;
                    },
                    "open", ENOENT},
        FailureCase{"StatusOfAClosedDescriptor",
                    [](const Scratch&) { return toolbox::file_status(sysio::Fd()).error; }, "fstat",
                    EBADF},
        FailureCase{"ReadFromWriteOnly",
                    [](const Scratch& s) {
                        char byte;
                        // The descriptor is valid but open for writing only, and read answers that
                        // with EBADF, the same number as for a closed one.
                        return toolbox::read_up_to(open_file(s, O_WRONLY), &byte, 1).error;
                    },
                    "read", EBADF},
        FailureCase{"WriteToReadOnly",
                    [](const Scratch& s) {
                        // The temporary Fd lives to the end of the full expression, so the number
                        // from get() still has its owner while write_all runs.
                        return toolbox::write_all(open_file(s, O_RDONLY).get(), "x", 1);
                    },
                    "write", EBADF},
        FailureCase{"StatusOfMissing",
                    [](const Scratch& s) { return toolbox::path_status((s / "m").c_str()).error; },
                    "stat", ENOENT},
        FailureCase{"MakeExisting",
                    [](const Scratch& s) { return toolbox::make_directory(s.path().c_str()); },
                    "mkdir", EEXIST},
        FailureCase{"RemoveMissingDirectory",
                    [](const Scratch& s) { return toolbox::remove_directory((s / "m").c_str()); },
                    "rmdir", ENOENT},
        FailureCase{"RenameMissing",
                    [](const Scratch& s) {
                        return toolbox::rename_file((s / "m").c_str(), (s / "n").c_str());
                    },
                    "rename", ENOENT},
        FailureCase{"RemoveMissingFile",
                    [](const Scratch& s) { return toolbox::remove_file((s / "m").c_str()); },
                    "unlink", ENOENT},
        FailureCase{"CreateInMissingDirectory",
                    [](const Scratch& s) {
                        // A string of its own, not const, because the function takes a writable
                        // template. The X's are in order here; only the directory "m" is missing.
                        std::string name = s / "m/file.XXXXXX";
                        return toolbox::create_unique_file(name.data(), 0644).error;
                    },
                    "mkostemp", ENOENT},
        FailureCase{"RenameNoReplaceOntoExisting",
                    [](const Scratch& s) {
                        (void)toolbox::make_directory((s / "a").c_str());
                        (void)toolbox::make_directory((s / "b").c_str());
                        // Both names are empty directories, which a plain rename would accept by
                        // replacing the second. EEXIST therefore shows that the no-replace rule
                        // reached the system.
                        return toolbox::rename_no_replace((s / "a").c_str(), (s / "b").c_str());
                    },
                    "renameat2", EEXIST},
        FailureCase{"ExchangeWithMissing",
                    [](const Scratch& s) {
                        // An exchange needs both names to exist. The first is the scratch
                        // directory itself, so ENOENT can only be about the second.
                        return toolbox::exchange_names(s.path().c_str(), (s / "m").c_str());
                    },
                    "renameat2", ENOENT},
        FailureCase{"ResolveMissing",
                    [](const Scratch& s) { return toolbox::real_path((s / "m").c_str()).error; },
                    "realpath", ENOENT},
        FailureCase{"CreateNewExisting",
                    [](const Scratch& s) {
                        (void)open_file(s, O_WRONLY);
                        // The open before this left "file" behind, so creating it again has to be
                        // refused and not turn into opening the existing file.
                        return toolbox::create_new_file((s / "file").c_str(), 0644).error;
                    },
                    "open", EEXIST},
        FailureCase{"UniqueDirectoryWithoutItsXs",
                    [](const Scratch& s) {
                        std::string name = s / "dir";
                        // Nothing named "dir" exists and its parent does, so a plain mkdir would
                        // succeed. EINVAL comes from the template lacking its X's, though it is
                        // reported under "mkdir" too.
                        return toolbox::make_unique_directory(name.data());
                    },
                    "mkdir", EINVAL},
        FailureCase{"UniqueDirectoryInMissingDirectory",
                    [](const Scratch& s) {
                        std::string name = s / "m/dir.XXXXXX";
                        return toolbox::make_unique_directory(name.data());
                    },
                    "mkdir", ENOENT},
        FailureCase{
            "LockFileInMissingDirectory",
            [](const Scratch& s) { return toolbox::open_lock_file((s / "m/lock").c_str()).error; },
            "open", ENOENT},
        FailureCase{"ListMissing",
                    [](const Scratch& s) {
                        toolbox::DirectoryListing listing;
                        return listing.open((s / "m").c_str());
                    },
                    "opendir", ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Files, WrittenThenReadWhole) {
    const Scratch scratch;
    std::string name = scratch / "made.XXXXXX";
    sysio::ErrorOr<sysio::Fd> made = toolbox::create_unique_file(name.data(), 0640);
    ASSERT_TRUE(made.ok()) << made.error.call;
    // mkostemp alone would create the file as 0600, so the group read bit in 0640 shows that the
    // mode asked for was applied.
    EXPECT_EQ(toolbox::file_status(made.value).value.st_mode & 0777, 0640u);
    const std::string text(100000, 'x');
    ASSERT_FALSE(toolbox::write_all(made.value.get(), text.data(), text.size()));

    // Opened anew by the name filled in above, so that reading starts at offset 0; the writing
    // descriptor stands at the end of the file.
    const sysio::ErrorOr<sysio::Fd> file = toolbox::open_for_reading(name.c_str());
    ASSERT_TRUE(file.ok());
    // Ten bytes more than the file holds: 100010 are asked for and 100000 must come back, so the
    // read has to meet the end of the file.
    std::string back(text.size() + 10, '\0');
    const sysio::ErrorOr<std::size_t> done =
        toolbox::read_up_to(file.value, back.data(), back.size());
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value, text.size());  // the end of the file, not an error
    EXPECT_EQ(back.substr(0, done.value), text);
}

TEST(Files, AListingLeavesOutTheDotsAndEndsWithNull) {
    const Scratch scratch;
    ASSERT_FALSE(toolbox::make_directory((scratch / "d").c_str()));
    std::string name = scratch / "f.XXXXXX";
    ASSERT_TRUE(toolbox::create_unique_file(name.data(), 0600).ok());
    toolbox::DirectoryListing listing;
    ASSERT_FALSE(listing.open(scratch.path().c_str()));
    std::set<std::string> names;
    // next() has three outcomes: an error, a name, or a null value with no error at the end. The
    // error is checked first, so a failure is not taken for the end.
    for (;;) {
        const sysio::ErrorOr<const char*> next = listing.next();
        ASSERT_TRUE(next.ok());
        if (!next.value) break;
        names.insert(next.value);
    }
    // The set makes the order of the listing irrelevant, and a "." or ".." would make it unequal.
    // Skipping the scratch path and its slash leaves the "f." name as it was filled in.
    EXPECT_EQ(names, (std::set<std::string>{"d", name.substr(scratch.path().size() + 1)}));
}

// Two names swapped at once: each then names what the other did.
TEST(Files, ExchangedNamesSwapWhatTheyName) {
    const Scratch scratch;
    for (const char* dir : {"a", "b"})
        ASSERT_FALSE(toolbox::make_directory((scratch / dir).c_str()));
    ASSERT_FALSE(toolbox::make_directory((scratch / "a/was_a").c_str()));
    std::string file = scratch / "b/was_b";
    ASSERT_TRUE(toolbox::create_new_file(file.c_str(), 0644).ok());
    // Before this "a" holds the directory was_a and "b" holds the file was_b. The differing
    // contents show afterwards which directory each name leads to.
    ASSERT_FALSE(toolbox::exchange_names((scratch / "a").c_str(), (scratch / "b").c_str()));
    EXPECT_TRUE(toolbox::path_status((scratch / "a/was_b").c_str()).ok());
    EXPECT_TRUE(toolbox::path_status((scratch / "b/was_a").c_str()).ok());
    EXPECT_FALSE(toolbox::path_status((scratch / "a/was_a").c_str()).ok());
}

// A unique directory is made as mkdir makes one: the umask takes from 0777,
// where mkdtemp would make it private.
TEST(Files, AUniqueDirectoryHasTheModeOfMkdir) {
    const Scratch scratch;
    // 0777 without the bits of 027 is 0750, the mode expected below. The umask belongs to the
    // whole process, so it is put back right after the call, before an assertion can leave the
    // test.
    const mode_t mask = ::umask(027);
    std::string name = scratch / "set.XXXXXX";
    const sysio::Error made = toolbox::make_unique_directory(name.data());
    ::umask(mask);
    ASSERT_FALSE(made) << made.call;
    EXPECT_NE(name, scratch / "set.XXXXXX");
    const sysio::ErrorOr<struct stat> status = toolbox::path_status(name.c_str());
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(S_ISDIR(status.value.st_mode));
    EXPECT_EQ(status.value.st_mode & 0777, 0750u);
}

// A lock held through another open of the same file: refused at once
// without waiting, then taken once it is given up.
TEST(Files, ALockHeldElsewhereIsRefusedWithoutWaiting) {
    const Scratch scratch;
    const std::string path = scratch / "lock";
    sysio::ErrorOr<sysio::Fd> holder = toolbox::open_lock_file(path.c_str());
    // A second open in the same process. The test needs a lock that belongs to the open file: one
    // owned by the process, as with classic fcntl locks, would not conflict here.
    const sysio::ErrorOr<sysio::Fd> other = toolbox::open_lock_file(path.c_str());
    ASSERT_TRUE(holder.ok() && other.ok());
    EXPECT_EQ(toolbox::lock_exclusively(holder.value, true).value, true);
    // Being refused is an answer and not a failure: the result is ok() and its value is false.
    const sysio::ErrorOr<bool> refused = toolbox::lock_exclusively(other.value, false);
    ASSERT_TRUE(refused.ok()) << refused.error.call;
    EXPECT_FALSE(refused.value);
    holder.value.reset();
    // Again without waiting, so a lock that was not given up fails the test instead of hanging it.
    EXPECT_EQ(toolbox::lock_exclusively(other.value, false).value, true);
}

// A whole tree goes, and a tree that is not there is no error.
TEST(Files, RemoveTreeTakesEverything) {
    const Scratch scratch;
    ASSERT_FALSE(toolbox::make_directory((scratch / "t").c_str()));
    ASSERT_FALSE(toolbox::make_directory((scratch / "t/d").c_str()));
    // A file two levels down: rmdir refuses a directory that is not empty, so the contents have to
    // go before "t/d", and that before "t".
    std::string file = scratch / "t/d/f";
    ASSERT_TRUE(toolbox::create_new_file(file.c_str(), 0644).ok());
    EXPECT_FALSE(toolbox::remove_tree((scratch / "t").c_str()));
    EXPECT_FALSE(toolbox::path_status((scratch / "t").c_str()).ok());
    // The same call again, now with nothing there: a false Error means success.
    EXPECT_FALSE(toolbox::remove_tree((scratch / "t").c_str()));
}

}  // namespace
