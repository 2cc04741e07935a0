// The words of a usage error, the same for every tool.
#include <gtest/gtest.h>

#include "toolbox/command_line.h"

namespace {

TEST(UsageError, IsTheMessageThenWhereToLookWithStatusTwo) {
    testing::internal::CaptureStderr();
    const int status = toolbox::report_usage_error("symdeps", "no objects given");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "symdeps: no objects given\n"
              "Try 'symdeps --help' for more information.\n");
    EXPECT_EQ(status, 2);
}

// getopt_long has written "PROGRAM: unrecognized option ..." already.
TEST(UsageError, AfterGetoptsOwnWordsIsWhereToLookAlone) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(toolbox::report_usage_error("fixturegen", ""), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Try 'fixturegen --help' for more information.\n");
}

}  // namespace
