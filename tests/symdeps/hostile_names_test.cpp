// Names and indexes made to hurt the reader: many names that collide in the
// standard library's hash, one long name that thousands of symbols share,
// a BSD index whose million entries all point at one long name, a standard
// output that will not take the report at once. Each costs time and memory
// in proportion to what the file holds, never to its square.
#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "json.h"
#include "object_writer.h"
#include "run_tool.h"
#include "symdeps/arena.h"
#include "symdeps/depgraph.h"

extern char** environ;

namespace symdeps_test {
namespace {

// 16-byte names that all have one std::hash<std::string_view>: libstdc++'s
// hash of 16 bytes is two rounds of an invertible step on the first and
// the second eight, so for any first half the second that ends on a chosen
// state can be computed.
std::vector<std::string> names_with_one_standard_hash(std::size_t count) {
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995u;
    std::uint64_t inverse = mul;
    for (int i = 0; i < 6; ++i) inverse *= 2 - mul * inverse;
    const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](std::uint64_t w) { return shift_mix(w * mul) * mul; };
    const auto unmix = [&](std::uint64_t y) { return shift_mix(y * inverse) * inverse; };
    const std::uint64_t start = 0xc70f6907u ^ (16 * mul);
    const std::uint64_t target = 0x0123456789abcdefu;
    std::vector<std::string> names;
    for (std::uint64_t n = 0; names.size() < count; ++n) {
        char first[9];
        std::snprintf(first, sizeof first, "n%07llu", static_cast<unsigned long long>(n));
        std::uint64_t w1;
        std::memcpy(&w1, first, 8);
        const std::uint64_t w2 = unmix(((start ^ mix(w1)) * mul) ^ (target * inverse));
        std::string name(first, 8);
        name.append(reinterpret_cast<const char*>(&w2), 8);
        if (name.find('\0') == std::string::npos) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> random_names(std::size_t count) {
    std::mt19937_64 random(7);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name(16, 'a');
        for (char& c : name) c = static_cast<char>('a' + random() % 26);
        names.push_back(std::move(name));
    }
    return names;
}

// The processor time that making one set's table of `names` takes.
double table_seconds(const std::vector<std::string>& names) {
    std::vector<std::string_view> views(names.begin(), names.end());
    symdeps::Arena arena;
    symdeps::ObjectInfo object;
    object.target = {ELFCLASS64, ELFDATA2LSB, EM_X86_64};
    object.needs = arena.copy(std::span<const std::string_view>(views));
    const std::clock_t start = std::clock();
    const std::vector<symdeps::TargetSet> sets = symdeps::build_target_sets({&object, 1});
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_EQ(sets.at(0).rows.size(), names.size());
    return seconds;
}

TEST(HostileNames, NamesOfOneStandardHashCostWhatOthersDo) {
    const std::vector<std::string> colliding = names_with_one_standard_hash(100000);
    const std::size_t hash = std::hash<std::string_view>{}(colliding[0]);
    for (const std::string& name : colliding)
        ASSERT_EQ(std::hash<std::string_view>{}(name), hash) << "the names no longer collide";
    const double random = table_seconds(random_names(colliding.size()));
    const double hostile = table_seconds(colliding);
    // A table whose chains grow with the collisions took 200 times as long.
    EXPECT_LT(hostile, 10 * random + 0.05) << hostile << " s against " << random << " s";
}

// How a program run ended, with its peak memory.
struct MeasuredRun {
    int status = -1;
    long peak_kib = 0;
};

// Runs `argv` with standard output into `out_path` and the child's own
// resource use read back.
MeasuredRun run_measured(const std::vector<std::string>& argv, const std::string& out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    MeasuredRun run;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
            run.peak_kib = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// 2,000 symbols that share one name of a megabyte: kept once, shown cut.
TEST(HostileNames, OneLongNameManySymbolsShareIsKeptOnce) {
    const std::string dir = scratch_dir("hostile_names.shared");
    const std::string name(1 << 20, 'n');
    const std::vector<std::uint32_t> uses(2000, 1);
    write_file(dir + "/shared.o", object_with_needs('\0' + name + '\0', uses));
    const MeasuredRun run = run_measured({SYMDEPS_PROGRAM, dir + "/shared.o"}, dir + "/report");
    EXPECT_EQ(run.status, 0);
    // Six gigabytes once each symbol had a copy of its own; well below one
    // even with a sanitizer's shadow memory.
    EXPECT_LT(run.peak_kib, 1 << 20);
    const std::string shown = std::string(4096, 'n') + "... (1048576 bytes)";
    const std::string report = read_file(dir + "/report");
    std::string needs = "  needs:  ";
    for (int i = 0; i < 2000; ++i) needs += " " + shown;
    EXPECT_TRUE(contains(report, needs + "\n")) << report.size();
    EXPECT_TRUE(contains(report, "\n  " + shown + "  shared     -\n"));
    std::filesystem::remove_all(dir);
}

TEST(HostileNames, JsonKeepsALongNameWholeWhereTextCutsIt) {
    const std::string dir = scratch_dir("hostile_names.long");
    const std::string name = std::string(5000, 'a') + "\x01";
    write_file(dir + "/long.o", object_needing({name, "short"}));
    const ToolRun text = run_symdeps({dir + "/long.o"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(
        contains(text.out, "needs:   " + std::string(4096, 'a') + "... (5001 bytes) short\n"))
        << text.out;
    const ToolRun dot = run_symdeps({"--dot", dir + "/long.o"});
    EXPECT_TRUE(contains(dot.out, "label=\"" + std::string(4096, 'a') + "... (5001 bytes)\""));
    const ToolRun json = run_symdeps({"--json", dir + "/long.o"});
    const std::optional<Json> report = parse_json(json.out);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["objects"].items.at(0)["needs"].strings(),
              (std::vector<std::string>{name, "short"}));
    std::filesystem::remove_all(dir);
}

// A BSD archive: its symbol index (__.SYMDEF) with a million entries whose
// names all start at the one long name of its string table, then one object.
std::string bsd_archive_of_one_long_name(const std::string& object) {
    const auto header = [](const std::string& name, std::size_t size) {
        char h[61];
        std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
                      "644", size);
        return std::string(h, 60);
    };
    const auto word = [](std::uint32_t value) {
        return std::string(reinterpret_cast<const char*>(&value), 4);
    };
    constexpr std::uint32_t entries = 1000000;
    const std::string strings = std::string(1 << 20, 's') + '\0';
    const std::string symdef("__.SYMDEF\0\0\0", 12);
    std::string index = symdef + word(entries * 8);
    const std::size_t object_at = 8 + 60 + symdef.size() + 4 + entries * 8 + 4 + strings.size();
    const std::size_t padded_at = object_at + (object_at & 1);
    for (std::uint32_t i = 0; i < entries; ++i)
        index += word(0) + word(static_cast<std::uint32_t>(padded_at));
    index += word(static_cast<std::uint32_t>(strings.size())) + strings;
    std::string archive = "!<arch>\n" + header("#1/12", index.size()) + index;
    if (archive.size() & 1) archive += '\n';
    return archive + header("needy.o", object.size()) + object;
}

TEST(HostileNames, AnIndexOfOneLongNameIsCheckedOnce) {
    const std::string dir = scratch_dir("hostile_names.index");
    write_file(dir + "/libindex.a", bsd_archive_of_one_long_name(object_needing({"wanted"})));
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = run_symdeps({dir + "/libindex.a"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "libindex.a(needy.o)  " + dir + "/libindex.a(needy.o)\n"));
    EXPECT_TRUE(contains(run.out, "  needs:   wanted\n"));
    // Sixteen seconds when each entry's name was searched for its end.
    EXPECT_LT(took, std::chrono::seconds(4));
    std::filesystem::remove_all(dir);
}

// Standard output a non-blocking pipe whose reader comes late: the report
// waits for the pipe and arrives whole.
TEST(HostileNames, ANonBlockingStandardOutputGetsTheWholeReport) {
    const std::string dir = scratch_dir("hostile_names.nonblocking");
    std::vector<std::string> needs;
    for (int i = 0; i < 20000; ++i) needs.push_back("need" + std::to_string(i));
    write_file(dir + "/many.o", object_needing(needs));
    const ToolRun expected = run_symdeps({dir + "/many.o"});
    ASSERT_GT(expected.out.size(), 256u << 10);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    const std::string program = SYMDEPS_PROGRAM, object = dir + "/many.o";
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(object.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    char piece[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) {
        out.append(piece, static_cast<std::size_t>(n));
        if (out.size() % (64 << 10) < sizeof piece)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out.size(), expected.out.size());
    EXPECT_TRUE(out == expected.out);
    std::filesystem::remove_all(dir);
}

// A reader of standard output that stops for a while: the threads whose
// pieces of the report wait for the writing of the ones before them sleep
// through it rather than spin, and the report arrives whole.
TEST(HostileNames, ThreadsWaitingForAStalledOutputSleep) {
    const std::string dir = scratch_dir("hostile_names.stalled");
    const ToolRun made = generate_x86_64_set(dir, 4000, 1);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string objects = dir + "/x86_64";
    const ToolRun expected = run_symdeps({"--jobs=1", objects});
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_GT(expected.out.size(), 512u << 10);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    const std::string program = SYMDEPS_PROGRAM, jobs = "--jobs=8";
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(jobs.c_str()),
                    const_cast<char*>(objects.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string out;
    char piece[4096];
    bool stalled = false;
    for (ssize_t n; (n = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) {
        out.append(piece, static_cast<std::size_t>(n));
        if (!stalled && out.size() > (128u << 10)) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }
    ::close(pipe_ends[0]);
    int status = 0;
    struct rusage used {};
    ASSERT_EQ(::wait4(pid, &status, 0, &used), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(out == expected.out);
    // Seven threads spinning through the stall would take some 14 s of CPU.
    const double cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 1.5);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace symdeps_test
