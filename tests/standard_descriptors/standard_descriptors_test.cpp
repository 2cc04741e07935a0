// The host programs started with standard descriptors closed
// (`program <&- >&-`): each must open /dev/null in their place before it
// opens anything else, so that no socket, pipe or file takes a standard
// number. Every scenario runs once with all three open and once with some
// closed; whatever stays observable must be the same.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;

namespace fs = std::filesystem;

namespace {

// What a scenario lets one see of a run.
struct Observed {
    int status = -1;
    std::string out;
    std::string err;
    // What the run left in the world: files written, what a peer saw.
    std::string effect;
};

using Scenario = std::function<Observed(const std::vector<int>& closed)>;

ChildOptions closing(const std::vector<int>& closed) {
    ChildOptions options;
    options.closed_descriptors = closed;
    return options;
}

Observed run_closed(const std::vector<std::string>& argv, const std::vector<int>& closed) {
    ChildProcess child(argv, closing(closed));
    const auto end = child.wait(30s);
    return {end.exit_code, child.out(), child.err(), ""};
}

// Every file under `directory`, by name and content, in name order.
std::string tree_contents(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string contents;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        contents += fs::relative(file, directory).string() + "\n";
        contents.append(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

// True once a socket listens on TCP port `port` of this network namespace;
// it asks the kernel's table, since a probing connection would be served.
bool listening_on(int port) {
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.ends_with(local_port) && state == "0A") return true;
    }
    return false;
}

bool wait_until_listening(int port) {
    for (int i = 0; i < 500; ++i) {
        if (listening_on(port)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The receiver's account of a run, without the client's ephemeral ports.
std::string receiver_account(const std::string& log) {
    std::istringstream lines(log);
    std::string account;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("opening byte") || line.starts_with("sent ") ||
            line.starts_with("round ") || line.starts_with("summary:")) {
            account += line + "\n";
        }
    }
    return account;
}

Observed symdeps_report(const std::vector<int>& closed) {
    return run_closed({SYMDEPS, FIXTURE_DIR "/x86_64", FIXTURE_DIR "/ppc32"}, closed);
}

Observed fixturegen_objects(const std::vector<int>& closed) {
    std::string pattern = testing::TempDir() + "descriptors_fixturegen.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path output = pattern;
    std::vector<std::string> argv = {FIXTUREGEN, "-o", output.string()};
    for (const auto& entry : fs::directory_iterator(FIXTURE_SOURCE_DIR)) {
        if (entry.path().extension() == ".mod") argv.push_back(entry.path().string());
    }
    std::sort(argv.begin() + 3, argv.end());
    Observed observed = run_closed(argv, closed);
    observed.effect = tree_contents(output);
    fs::remove_all(output);
    return observed;
}

// receive-demo with descriptors closed, against a receiver with all open.
Observed receive_demo_run(const std::vector<int>& closed) {
    ChildProcess receiver({RELAY_RECEIVER, "--once", "--send-ints", "1,2,3", "--send-doubles",
                           "1.5,-2.25", "--send-string", "hello", "--echo-datagrams"});
    if (!receiver.wait_for_output("listening")) return {};
    Observed observed = run_closed({RECEIVE_DEMO}, closed);
    receiver.wait(5s);
    observed.effect = receiver_account(receiver.out());
    return observed;
}

// relay-receiver with descriptors closed serves a whole pathrelay run.
Observed receiver_serving_a_run(const std::vector<int>& closed) {
    ChildProcess receiver({RELAY_RECEIVER, "--once"}, closing(closed));
    if (!wait_until_listening(7010)) return {};
    ChildProcess client({PATHRELAY});
    const auto client_end = client.wait(30s);
    const auto receiver_end = receiver.wait(5s);
    return {receiver_end.exit_code, receiver_account(receiver.out()), receiver.err(),
            "pathrelay status " + std::to_string(client_end.exit_code) + "\n" + client.out() +
                client.err()};
}

struct Case {
    const char* name;
    Scenario scenario;
    std::vector<int> closed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptorsTest : public testing::TestWithParam<Case> {};

TEST_P(ClosedStandardDescriptorsTest, BehavesAsWithThemOpen) {
    const Case& c = GetParam();
    const Observed reference = c.scenario({});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Observed observed = c.scenario(c.closed);
    const auto is_open = [&](int fd) {
        return std::find(c.closed.begin(), c.closed.end(), fd) == c.closed.end();
    };
    EXPECT_EQ(observed.status, reference.status) << observed.err;
    if (is_open(1)) {
        EXPECT_EQ(observed.out, reference.out);
    }
    if (is_open(2)) {
        EXPECT_EQ(observed.err, reference.err);
    }
    EXPECT_EQ(observed.effect, reference.effect);
}

const std::vector<int> input{0};
const std::vector<int> output{1};
const std::vector<int> input_and_output{0, 1};
const std::vector<int> all_three{0, 1, 2};

INSTANTIATE_TEST_SUITE_P(
    Programs, ClosedStandardDescriptorsTest,
    testing::Values(Case{"SymdepsInput", symdeps_report, input},
                    Case{"SymdepsOutput", symdeps_report, output},
                    Case{"SymdepsAllThree", symdeps_report, all_three},
                    Case{"FixturegenInput", fixturegen_objects, input},
                    Case{"FixturegenOutput", fixturegen_objects, output},
                    Case{"FixturegenAllThree", fixturegen_objects, all_three},
                    Case{"ReceiveDemoInput", receive_demo_run, input},
                    Case{"ReceiveDemoOutput", receive_demo_run, output},
                    Case{"ReceiveDemoAllThree", receive_demo_run, all_three},
                    Case{"ReceiverInput", receiver_serving_a_run, input},
                    Case{"ReceiverInputAndOutput", receiver_serving_a_run, input_and_output},
                    Case{"ReceiverAllThree", receiver_serving_a_run, all_three}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
