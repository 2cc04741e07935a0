// pathrelay itself against the example report server written with Peer.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::ChildProcess;

// Runs the pathrelay program against the example server as two child processes; the client is
// waited for first, and then the server's whole output is compared.
TEST(ReportServer, TakesAWholePathrelayRun) {
    ChildProcess server({REPORT_SERVER});
    ASSERT_TRUE(server.wait_for_output("listening\n")) << server.err();
    ChildProcess client({PATHRELAY});
    EXPECT_EQ(client.wait().exit_code, 0) << client.err();
    const auto ending = server.wait();
    EXPECT_EQ(ending.exit_code, 0) << server.err();
    std::string expected = "listening\n";
    // One pathrelay run makes five identical rounds, and the server prints one line for each,
    // holding the code and both paths.
    for (int round = 0; round < 5; ++round) {
        expected +=
            "code 5, /shares/internal/PUBLIC/testfiles/Copy (86) ofScreenHunter_2.jpg, "
            "/shares/internal/PUBLIC/Copy (86) ofScreenHunter_244444444.jpg\n";
    }
    EXPECT_EQ(server.out(), expected);
}

}  // namespace
