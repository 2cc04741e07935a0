// A mapped file cut short by another writer while it is read: the read
// finds zeros where the file is gone and the mapping says it was cut short,
// where an unwatched mapping ends the process with SIGBUS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "toolbox/mapping.h"

namespace {

using test_support::TempDir;

// A file of `pages` pages of 'x', open for reading and writing.
sysio::Fd file_of_pages(const std::string& path, long pages) {
    const long page = ::sysconf(_SC_PAGESIZE);
    std::ofstream(path, std::ios::binary)
        << std::string(static_cast<std::size_t>(pages * page), 'x');
    return sysio::Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

unsigned char byte_at(const void* data, std::size_t offset) {
    return static_cast<const volatile unsigned char*>(data)[offset];
}

TEST(Mapping, ReadsZerosWhereTheFileWasCutAndSaysSo) {
    const TempDir scratch;
    const std::string& dir = scratch.path();
    const long page = ::sysconf(_SC_PAGESIZE);
    const sysio::Fd cut = file_of_pages(dir + "/cut", 4);
    const sysio::Fd whole = file_of_pages(dir + "/whole", 2);
    ASSERT_TRUE(cut && whole);
    sysio::ErrorOr<toolbox::Mapping> cut_mapped = toolbox::map_for_reading(cut, 4 * page);
    sysio::ErrorOr<toolbox::Mapping> whole_mapped = toolbox::map_for_reading(whole, 2 * page);
    ASSERT_TRUE(cut_mapped.ok() && whole_mapped.ok());
    toolbox::Mapping& cut_mapping = cut_mapped.value;
    const toolbox::Mapping& whole_mapping = whole_mapped.value;
    EXPECT_EQ(byte_at(cut_mapping.data(), 3 * page), 'x');

    ASSERT_EQ(::ftruncate(cut.get(), page), 0);
    EXPECT_EQ(byte_at(cut_mapping.data(), 0), 'x');
    EXPECT_FALSE(cut_mapping.cut_short());
    EXPECT_EQ(byte_at(cut_mapping.data(), 2 * page + 5), 0);
    EXPECT_EQ(byte_at(cut_mapping.data(), 3 * page), 0);
    EXPECT_TRUE(cut_mapping.cut_short());
    EXPECT_EQ(byte_at(whole_mapping.data(), page), 'x');
    EXPECT_FALSE(whole_mapping.cut_short());

    // A new mapping in the same place starts over.
    cut_mapping = toolbox::Mapping();
    sysio::ErrorOr<toolbox::Mapping> again = toolbox::map_for_reading(whole, 2 * page);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value.cut_short());
}

TEST(MappingDeathTest, AnUnwatchedMappingStillEndsTheProcess) {
    const TempDir scratch;
    const std::string& dir = scratch.path();
    const long page = ::sysconf(_SC_PAGESIZE);
    const sysio::Fd watched_file = file_of_pages(dir + "/watched", 1);
    // The handler is in place once anything was mapped here.
    const sysio::ErrorOr<toolbox::Mapping> watched = toolbox::map_for_reading(watched_file, page);
    ASSERT_TRUE(watched.ok());
    EXPECT_EXIT(
        {
            const sysio::Fd file = file_of_pages(dir + "/plain", 2);
            void* data = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, file.get(), 0);
            if (data == MAP_FAILED || ::ftruncate(file.get(), 0) != 0) std::_Exit(3);
            std::_Exit(byte_at(data, page));
        },
        testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
