// The command lines of relay-receiver, symdeps and fixturegen, held to the
// same rules: -h is --help; --help and --version that cannot be written say
// so with status 1; an ambiguous abbreviation is reported in getopt_long's
// words with its possibilities, then where to look; a bad value's message
// names the range the value must be in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using test_support::run_to_end;
using test_support::ToolRun;

struct Program {
    const char* name;
    const char* path;
};

const Program programs[] = {
    {"relay-receiver", RELAY_RECEIVER},
    {"symdeps", SYMDEPS},
    {"fixturegen", FIXTUREGEN},
};

std::string try_help(const std::string& program) {
    return "Try '" + program + " --help' for more information.\n";
}

std::vector<std::string> command(const Program& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.path);
    return args;
}

// Runs the program with its standard output on /dev/full, where every
// write fails with ENOSPC.
ToolRun run_into_full_device(const Program& program, const std::string& arg) {
    return run_to_end({"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", program.path, arg});
}

class EveryProgram : public testing::TestWithParam<Program> {};

TEST_P(EveryProgram, ShortHelpIsHelp) {
    const ToolRun help = run_to_end(command(GetParam(), {"--help"}));
    const ToolRun short_help = run_to_end(command(GetParam(), {"-h"}));
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(short_help.status, 0) << short_help.err;
    EXPECT_FALSE(help.out.empty());
    EXPECT_EQ(short_help.out, help.out);
    EXPECT_EQ(short_help.err, "");
}

TEST_P(EveryProgram, AnswerThatCannotBeWrittenIsAFailure) {
    const std::string program = GetParam().name;
    for (const char* arg : {"--help", "-h", "--version", "--list-options"}) {
        const ToolRun run = run_into_full_device(GetParam(), arg);
        EXPECT_EQ(run.status, 1) << arg;
        EXPECT_EQ(run.err, program + ": writing to standard output: No space left on device\n")
            << arg;
    }
}

// The completion's list is of long options alone, each as getopt_long takes
// it: "--name=" when a value follows.
TEST_P(EveryProgram, OptionListHasEveryLongOptionOfTheHelp) {
    const ToolRun list = run_to_end(command(GetParam(), {"--list-options"}));
    const ToolRun help = run_to_end(command(GetParam(), {"--help"}));
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* option : {"--help\n", "--version\n"})
        EXPECT_NE(list.out.find(option), std::string::npos) << list.out;
    std::size_t start = 0;
    for (std::size_t end; (end = list.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string option = list.out.substr(start, end - start);
        ASSERT_TRUE(option.starts_with("--")) << option;
        if (option.ends_with('=')) option.pop_back();
        EXPECT_NE(help.out.find(option), std::string::npos) << option << " is not in the help";
    }
    EXPECT_EQ(start, list.out.size()) << "the list ends without a newline";
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, testing::ValuesIn(programs), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// A usage error of one program, and what its one line must say.
struct UsageError {
    const char* name;
    const Program& program;
    std::vector<std::string> args;
    std::vector<std::string> said;  // each a part of the first line
};

void PrintTo(const UsageError& c, std::ostream* out) { *out << c.name; }

class UsageErrors : public testing::TestWithParam<UsageError> {};

TEST_P(UsageErrors, SayWhatIsWrongThenWhereToLook) {
    const UsageError& c = GetParam();
    const std::string program = c.program.name;
    const ToolRun run = run_to_end(command(c.program, c.args));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(program + ": ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n" + try_help(program))) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    const std::string first_line = run.err.substr(0, run.err.find('\n'));
    for (const std::string& part : c.said)
        EXPECT_NE(first_line.find(part), std::string::npos) << part << " not in: " << first_line;
}

const Program& receiver = programs[0];
const Program& symdeps = programs[1];
const Program& fixturegen = programs[2];

const UsageError usage_errors[] = {
    // glibc's getopt_long names every option the abbreviation could be.
    {"ReceiverAmbiguous",
     receiver,
     {"--send", "1"},
     {"option '--send' is ambiguous; possibilities:", "'--send-ints'", "'--send-floats'",
      "'--send-doubles'", "'--send-bytes'", "'--send-string'"}},
    {"ReceiverAmbiguousOneLetter",
     receiver,
     {"--s", "1"},
     {"option '--s' is ambiguous; possibilities:", "'--swap'", "'--send-string'"}},
    {"SymdepsAmbiguous",
     symdeps,
     {"--d", "x.o"},
     {"option '--d' is ambiguous; possibilities:", "'--dot'", "'--demangle'"}},
    {"FixturegenAmbiguous",
     fixturegen,
     {"--s=1"},
     {"option '--s=1' is ambiguous; possibilities:", "'--synthetic'", "'--seed'"}},
    // A bad value: the option, the value, and the range it must be in.
    {"ReceiverPort", receiver, {"--port", "65536"}, {"'65536'", "--port", "from 0 to 65535"}},
    {"ReceiverPortNegative", receiver, {"--port=-1"}, {"'-1'", "--port", "from 0 to 65535"}},
    {"ReceiverDatagramPort",
     receiver,
     {"--echo-datagrams", "--datagram-port", "x"},
     {"'x'", "--datagram-port", "from 0 to 65535"}},
    {"ReceiverIdleTimeout",
     receiver,
     {"--idle-timeout", "86401"},
     {"--idle-timeout", "from 0 to 86400"}},
    {"ReceiverMaxConnections",
     receiver,
     {"--max-connections", "0"},
     {"--max-connections", "from 1 to 1048576"}},
    {"ReceiverTerminator", receiver, {"--terminator", "256"}, {"--terminator", "from 0 to 255"}},
    {"ReceiverBytes", receiver, {"--send-bytes", "1,256"}, {"--send-bytes", "from 0 to 255"}},
    {"ReceiverInts",
     receiver,
     {"--send-ints", "2147483648"},
     {"--send-ints", "from -2147483648 to 2147483647"}},
    {"ReceiverAddress", receiver, {"--listen", "localhost"}, {"--listen", "IPv4 address"}},
    {"SymdepsJobs", symdeps, {"-j", "1025", "x.o"}, {"--jobs", "from 1 to 1024", "'1025'"}},
    {"FixturegenCount",
     fixturegen,
     {"--synthetic", "1000001", "--seed", "1"},
     {"--synthetic", "from 1 to 1000000", "'1000001'"}},
    {"FixturegenSeed",
     fixturegen,
     {"--synthetic", "1", "--seed", "18446744073709551616"},
     {"--seed", "from 0 to 18446744073709551615"}},
};

INSTANTIATE_TEST_SUITE_P(Table, UsageErrors, testing::ValuesIn(usage_errors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
