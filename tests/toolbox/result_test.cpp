// Result: a value, or a message that says why there is none.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "toolbox/result.h"

namespace {

using toolbox::failure;
using toolbox::Result;

// A string is a value like any other: only failure() makes a message.
TEST(Result, AStringValueIsNeverTakenForAMessage) {
    const Result<std::string> value = std::string("the text");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, "the text");

    const Result<std::string> failed = failure("cannot open x: No such file or directory");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot open x: No such file or directory");
}

TEST(Result, HoldsAValueThatCanOnlyBeMoved) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    EXPECT_EQ(**made, 7);
    const std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);
}

// A failure passes from one kind of result to another with its message.
TEST(Result, AMessageMovesOnToAResultOfAnotherKind) {
    const auto inner = []() -> Result<int> { return failure("not an ELF file"); };
    const auto outer = [&]() -> Result<std::string> {
        Result<int> number = inner();
        if (!number) return failure("fuzz.o: " + std::move(number).error());
        return std::to_string(*number);
    };
    EXPECT_EQ(outer().error(), "fuzz.o: not an ELF file");
}

TEST(Result, MisuseIsAnErrorNotUndefined) {
    const Result<int> failed = failure("why");
    EXPECT_THROW((void)failed.value(), std::bad_variant_access);
    const Result<int> value = 3;
    EXPECT_THROW((void)value.error(), std::bad_variant_access);
}

TEST(ResultOfNothing, IsDoneOrAMessage) {
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    const Result<void> failed = failure("cannot write x: No space left on device");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot write x: No space left on device");
    // A message may say nothing and still be a failure.
    EXPECT_FALSE(Result<void>(failure({})));
}

}  // namespace
