// The byte texts of the log lines in blocks: whatever a run's start, length
// and room, and whatever the bytes around a block, the same text as
// snprintf's, and nothing written past the room.
#include "client/byte_blocks.h"
#include "client/element_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace client_detail;

namespace {

// Every byte value twice, in an order that puts every kind of neighbour
// (one, two and three digits) at every place of a block.
std::vector<unsigned char> mixed_bytes() {
    std::vector<unsigned char> bytes;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 256; ++i)
            bytes.push_back(static_cast<unsigned char>((i * 97 + round * 31) % 256));
    }
    return bytes;
}

std::string printf_texts(const std::vector<unsigned char>& bytes, int first, int count) {
    std::string text;
    char one[8];
    for (int i = first; i < count; ++i) {
        text.append(one, static_cast<std::size_t>(std::snprintf(one, sizeof one, "%d ", bytes[i])));
    }
    return text;
}

// Runs over [first, count) into an area of exactly the room of `room`
// elements, again from where the last run stopped, as the log lines do.
std::string run_texts(const std::vector<unsigned char>& bytes, int first, int count, int room) {
    std::string text;
    int next = first;
    while (next < count) {
        // Its own allocation each time, so that a write past it is caught by
        // the address sanitizer.
        std::vector<char> area(static_cast<std::size_t>(room) * widest_byte_text);
        char* out = area.data();
        const int stopped =
            byte_text.append_run(bytes.data(), next, count, out, area.data() + area.size());
        EXPECT_GT(stopped, next) << "no progress from " << next;
        if (stopped <= next) break;
        text.append(area.data(), out);
        next = stopped;
    }
    return text;
}

TEST(ByteRunTest, EveryStartAndCountInOneArea) {
    const std::vector<unsigned char> bytes = mixed_bytes();
    const int size = static_cast<int>(bytes.size());
    for (int first = 0; first < 32; ++first) {
        // Short runs of every length, and the rest of the bytes, which puts
        // every value at every place of a block as `first` goes through 16.
        for (int count = first; count <= first + 70; ++count) {
            ASSERT_EQ(run_texts(bytes, first, count, count - first),
                      printf_texts(bytes, first, count))
                << "elements " << first << " to " << count;
        }
        ASSERT_EQ(run_texts(bytes, first, size, size - first), printf_texts(bytes, first, size))
            << "elements " << first << " to the end";
    }
}

TEST(ByteRunTest, AreasFullBeforeTheEnd) {
    const std::vector<unsigned char> bytes = mixed_bytes();
    const int count = static_cast<int>(bytes.size());
    for (int room : {1, 3, 4, 15, 16, 17, 31, 33, 64, 100}) {
        for (int first : {0, 1, 7, 16}) {
            EXPECT_EQ(run_texts(bytes, first, count, room), printf_texts(bytes, first, count))
                << "room for " << room << " elements, from " << first;
        }
    }
}

TEST(ByteRunTest, WholeBlocksOnlyAndBlocksOnThisMachine) {
    const std::vector<unsigned char> bytes = mixed_bytes();
    std::vector<char> area(64 * widest_byte_text);
    char* out = area.data();
    const int written = append_byte_blocks(bytes.data(), 47, out);
    EXPECT_EQ(std::string(area.data(), out), printf_texts(bytes, 0, written));
#if defined(BYTE_BLOCKS_X86_64)
    // The compiler's run-time library asks the processor on its own.
    if (!__builtin_cpu_supports("avx")) {
        // Nothing here for the blocks to be checked against, and that is
        // said: the table path, tested on every machine, makes every text.
        EXPECT_EQ(written, 0) << "blocks on an x86-64 processor without AVX";
        std::printf(
            "note: this x86-64 processor has no AVX: the blocks are not tested here, "
            "and every byte goes through the table\n");
        return;
    }
    EXPECT_EQ(written, 32) << "the blocks are not in use on this x86-64 processor with AVX";
#else
    // The table alone: this build has no blocks, or leaves them out.
    EXPECT_EQ(written, 0);
#endif
}

}  // namespace
