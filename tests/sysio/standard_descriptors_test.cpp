// The standard descriptors a program starts with closed: each is opened on
// /dev/null, the right way round, before anything else can take its number,
// and the ones open are left alone. Each case runs in a child process that
// closes them itself.
#include "sysio/standard_descriptors.h"
#include "outcome_text.h"
#include "raw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace sysio_test {
namespace {

// What descriptor `fd` is now.
std::string what_is(int fd) {
    struct stat seen {
    }, null{};
    if (::fstat(fd, &seen) != 0) return "closed";
    if (S_ISSOCK(seen.st_mode) || S_ISFIFO(seen.st_mode)) return "kept";
    if (::stat("/dev/null", &null) != 0 || !S_ISCHR(seen.st_mode) || seen.st_rdev != null.st_rdev) {
        return "something else";
    }
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    return mode == O_RDONLY ? "null for reading" : mode == O_WRONLY ? "null for writing" : "null";
}

// In the child: 0 and 1 on a socket of their own (2 is the pipe of the
// child's standard error), then `closed` closed.
void start_with_closed(const std::vector<int>& closed) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) ::_exit(3);
    ::dup2(ends[0], 0);
    ::dup2(ends[0], 1);
    for (int fd : closed) ::close(fd);
}

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
    const char* said;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class StandardDescriptorsTest : public testing::TestWithParam<ClosedCase> {};

TEST_P(StandardDescriptorsTest, TheClosedOnesAreOpenedOnDevNull) {
    const ClosedCase& c = GetParam();
    const ChildRun run = run_in_child([&](int said) {
        start_with_closed(c.closed);
        std::string told = text_of(sysio::ensure_standard_descriptors("prog")) + ";";
        for (int fd = 0; fd <= 2; ++fd) told += std::to_string(fd) + " " + what_is(fd) + ";";
        const int next = ::socket(AF_INET, SOCK_STREAM, 0);
        told += next > 2 ? "next above 2;" : "next is " + std::to_string(next) + ";";
        say(said, told.c_str());
    });
    EXPECT_EQ(run.said, c.said);
    EXPECT_EQ(run.ending, "exit 0");
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Closed, StandardDescriptorsTest,
    testing::Values(
        ClosedCase{"None", {}, "no error;0 kept;1 kept;2 kept;next above 2;"},
        ClosedCase{"Input", {0}, "no error;0 null for reading;1 kept;2 kept;next above 2;"},
        ClosedCase{"Output", {1}, "no error;0 kept;1 null for writing;2 kept;next above 2;"},
        ClosedCase{"Error", {2}, "no error;0 kept;1 kept;2 null for writing;next above 2;"},
        ClosedCase{"InputAndError",
                   {0, 2},
                   "no error;0 null for reading;1 kept;2 null for writing;next above 2;"},
        ClosedCase{
            "AllThree",
            {0, 1, 2},
            "no error;0 null for reading;1 null for writing;2 null for writing;next above 2;"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no descriptor to be had, the failure is open's, and the program's
// name begins the line it writes.
TEST(StandardDescriptorsFailureTest, SaysSoWithTheProgramsName) {
    const ChildRun run = run_in_child([](int said) {
        start_with_closed({0});
        rlimit descriptors{};
        (void)::getrlimit(RLIMIT_NOFILE, &descriptors);
        descriptors.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return say(said, "setrlimit failed");
        say(said, text_of(sysio::ensure_standard_descriptors("some-program")).c_str());
    });
    EXPECT_EQ(run.said, "open /dev/null: EMFILE");
    EXPECT_EQ(run.err,
              "some-program: cannot open /dev/null in place of a closed standard descriptor\n");
}

}  // namespace
}  // namespace sysio_test
