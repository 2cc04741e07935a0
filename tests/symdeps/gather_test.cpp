// What the threads read, put together: the objects of runs of every length
// (none, one, thousands) stand in the runs' order whatever the number of
// threads, and the report's parts, written from where they lie, come out
// as the bytes they were given, in order.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "symdeps/files_read.h"
#include "symdeps/output.h"

namespace symdeps_test {
namespace {

using symdeps::FilesRead;

// Runs of these many objects, each named by its place in the whole.
std::vector<FilesRead> runs_of(const std::vector<std::size_t>& sizes) {
    std::vector<FilesRead> runs(sizes.size());
    std::size_t number = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r)
        for (std::size_t i = 0; i < sizes[r]; ++i) {
            symdeps::ObjectInfo object;
            object.path = runs[r].arena.copy(std::to_string(number++));
            runs[r].objects.push_back(object);
        }
    return runs;
}

TEST(Gather, ObjectsStandInTheRunsOrderForAnyThreads) {
    // Empty runs first, between and last; runs shorter and far longer than
    // a thread's piece, whose pieces then start and end inside them.
    const std::vector<std::vector<std::size_t>> layouts = {
        {},
        {0, 0},
        {1},
        {0, 3, 0, 2500, 1, 0, 1030, 0},
        {25000, 25000, 7, 24993},
        std::vector<std::size_t>(300, 17),
    };
    for (const auto& sizes : layouts) {
        for (const unsigned jobs : {1u, 4u, 15u, 64u}) {
            SCOPED_TRACE(testing::Message() << sizes.size() << " runs, " << jobs << " jobs");
            std::vector<FilesRead> runs = runs_of(sizes);
            const symdeps::AllObjects all(runs, jobs);
            std::size_t total = 0;
            for (const std::size_t size : sizes) total += size;
            ASSERT_EQ(all.view().size(), total);
            for (std::size_t i = 0; i < total; ++i)
                ASSERT_EQ(all.view()[i].path, std::to_string(i)) << "object " << i;
            for (const FilesRead& run : runs) EXPECT_TRUE(run.objects.empty());
        }
    }
}

// A run as a large archive's reader leaves it: lists of objects taken over
// from the threads that read its members, between objects of its own.
struct Stretch {
    bool taken;
    std::size_t size;
};

std::vector<FilesRead> runs_with_taken(const std::vector<std::vector<Stretch>>& layout) {
    std::vector<FilesRead> runs(layout.size());
    std::size_t number = 0;
    for (std::size_t r = 0; r < layout.size(); ++r)
        for (const Stretch& stretch : layout[r]) {
            std::vector<symdeps::ObjectInfo> list;
            for (std::size_t i = 0; i < stretch.size; ++i) {
                symdeps::ObjectInfo object;
                object.path = runs[r].arena.copy(std::to_string(number++));
                list.push_back(object);
            }
            if (stretch.taken)
                runs[r].taken.push_back({runs[r].objects.size(), std::move(list)});
            else
                runs[r].objects.insert(runs[r].objects.end(), list.begin(), list.end());
        }
    return runs;
}

TEST(Gather, TakenListsStandWhereTheyWereTaken) {
    const std::vector<std::vector<std::vector<Stretch>>> layouts = {
        // One run of one large archive alone: copied, not taken over.
        {{{true, 25000}, {true, 512}, {true, 3}}},
        {{{false, 3}, {true, 2000}, {true, 5}, {false, 2}, {true, 0}, {true, 1}}},
        {{}, {{true, 700}}, {{false, 1}}, {{true, 1}, {false, 1030}, {true, 4000}}},
    };
    for (const auto& layout : layouts) {
        for (const unsigned jobs : {1u, 4u, 15u}) {
            SCOPED_TRACE(testing::Message() << layout.size() << " runs, " << jobs << " jobs");
            std::vector<FilesRead> runs = runs_with_taken(layout);
            std::size_t total = 0;
            for (const auto& run : layout)
                for (const Stretch& stretch : run) total += stretch.size;
            const symdeps::AllObjects all(runs, jobs);
            ASSERT_EQ(all.view().size(), total);
            for (std::size_t i = 0; i < total; ++i)
                ASSERT_EQ(all.view()[i].path, std::to_string(i)) << "object " << i;
        }
    }
}

TEST(Gather, ARefusedFileTakesBackTheListsTakenSinceItsStart) {
    std::vector<FilesRead> runs = runs_with_taken({{{false, 2}, {true, 3}}});
    FilesRead& run = runs[0];
    const FilesRead::Mark start = run.mark();
    run.taken.push_back({run.objects.size(), std::vector<symdeps::ObjectInfo>(4)});
    run.objects.emplace_back();
    run.refuse_since(start, {"cut.a", "the file shrank while it was read"});
    EXPECT_EQ(run.objects.size(), 2u);
    ASSERT_EQ(run.taken.size(), 1u);
    EXPECT_EQ(run.taken[0].objects.size(), 3u);
    ASSERT_EQ(run.errors.size(), 1u);
    const symdeps::AllObjects all(runs, 4);
    ASSERT_EQ(all.view().size(), 5u);
    EXPECT_EQ(all.view()[4].path, "4");
}

// What the output wrote to a file of its own, read back.
class WrittenOutput {
public:
    WrittenOutput() : fd_(memfd_create("output", 0)) { EXPECT_GE(fd_, 0); }
    ~WrittenOutput() { close(fd_); }
    int fd() const { return fd_; }
    std::string bytes() const {
        std::string all(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fd_, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
        return all;
    }

private:
    int fd_;
};

TEST(Gather, KeptPartsSideBySideInMemoryComeOutInOrder) {
    // One block of memory, as an arena holds the parts of one archive's
    // objects one after the other; the cases take stretches of it (short
    // and long, touching or not) with text of the output's own between.
    std::string block;
    for (int i = 0; block.size() < (3 << 20); ++i) block += "object " + std::to_string(i) + "\n";
    const std::string_view all = block;
    struct Step {
        std::size_t at, size;  // a kept part of the block; size 0: the text "<t>"
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"short parts touching", {{0, 10}, {10, 5}, {15, 300}, {315, 2}, {317, 255}}},
        {"long parts touching", {{0, 400}, {400, 600}, {1000, 256}}},
        {"text between touching parts", {{0, 400}, {0, 0}, {400, 400}, {800, 3}}},
        {"a gap between parts", {{0, 400}, {401, 400}, {801, 10}, {900, 300}}},
        {"the same part twice", {{0, 400}, {0, 400}, {0, 10}, {0, 10}}},
        {"parts past a whole write",
         {{0, 700000}, {700000, 700000}, {1400000, 20}, {0, 0}, {1400020, 1500000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrittenOutput file;
        symdeps::Output output(file.fd());
        std::string expected;
        for (const Step& step : c.steps) {
            if (step.size == 0) {
                output.text() += "<t>";
                expected += "<t>";
                output.boundary();
                continue;
            }
            output.append_kept(all.substr(step.at, step.size));
            expected += all.substr(step.at, step.size);
        }
        ASSERT_TRUE(output.flush());
        EXPECT_EQ(file.bytes(), expected);
    }
}

}  // namespace
}  // namespace symdeps_test
