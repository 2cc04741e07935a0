// A mapped file cut short by another writer while it is read: the read
// finds zeros where the file is gone and the mapping says it was cut short,
// where an unwatched mapping ends the process with SIGBUS. The guard is the
// process's: a mapping may be read, moved and destroyed on any thread, and
// only a real memory fault inside a watched mapping is the guard's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "toolbox/mapping.h"

namespace {

using test_support::TempDir;

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of `pages` pages of 'x', open for reading and writing.
sysio::Fd file_of_pages(const std::string& path, std::size_t pages) {
    std::ofstream(path, std::ios::binary) << std::string(pages * page, 'x');
    return sysio::Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

unsigned char byte_at(const void* data, std::size_t offset) {
    return static_cast<const volatile unsigned char*>(data)[offset];
}

// A file of four pages, mapped, that can be cut to one.
struct CutFile {
    CutFile(const std::string& path) : file(file_of_pages(path, 4)) {
        sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file, 4 * page);
        EXPECT_TRUE(mapped.ok()) << mapped.error.call;
        mapping = std::move(mapped.value);
    }
    void cut() const { EXPECT_EQ(::ftruncate(file.get(), static_cast<off_t>(page)), 0); }
    // Reads a byte that the cut took away: 0, and the mapping says so.
    bool reads_zeros_past_the_cut() const {
        return byte_at(mapping.data(), 2 * page + 5) == 0 && byte_at(mapping.data(), 0) == 'x' &&
               mapping.cut_short();
    }
    sysio::Fd file;
    toolbox::Mapping mapping;
};

TEST(Mapping, ReadsZerosWhereTheFileWasCutAndSaysSo) {
    const TempDir scratch;
    const std::string& dir = scratch.path();
    const sysio::Fd cut = file_of_pages(dir + "/cut", 4);
    const sysio::Fd whole = file_of_pages(dir + "/whole", 2);
    ASSERT_TRUE(cut && whole);
    sysio::ErrorOr<toolbox::Mapping> cut_mapped = toolbox::map_for_reading(cut, 4 * page);
    sysio::ErrorOr<toolbox::Mapping> whole_mapped = toolbox::map_for_reading(whole, 2 * page);
    ASSERT_TRUE(cut_mapped.ok() && whole_mapped.ok());
    toolbox::Mapping& cut_mapping = cut_mapped.value;
    const toolbox::Mapping& whole_mapping = whole_mapped.value;
    EXPECT_EQ(byte_at(cut_mapping.data(), 3 * page), 'x');

    ASSERT_EQ(::ftruncate(cut.get(), static_cast<off_t>(page)), 0);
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

// A mapping made on one thread and read, moved or destroyed on another is
// still watched, and destroying it frees its own place, never one of the
// destroying thread's mappings.
TEST(Mapping, IsWatchedWhicheverThreadHoldsIt) {
    const TempDir scratch;
    const std::string& dir = scratch.path();
    // The reading thread's own mapping, made before any other.
    CutFile own(dir + "/own");
    std::vector<toolbox::Mapping> handed;
    std::thread maker([&] {
        // More than any one thread held before, each handed to the other
        // thread, which destroys it there.
        const sysio::Fd file = file_of_pages(dir + "/handed", 1);
        for (int i = 0; i < 8; ++i) {
            sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file, page);
            ASSERT_TRUE(mapped.ok()) << i << ": " << mapped.error.call;
            handed.push_back(std::move(mapped.value));
        }
    });
    maker.join();
    ASSERT_EQ(handed.size(), 8u);
    handed.clear();
    own.cut();
    EXPECT_TRUE(own.reads_zeros_past_the_cut());

    // Made here, read after the cut on another thread.
    CutFile shared(dir + "/shared");
    shared.cut();
    bool read_elsewhere = false;
    std::thread([&] { read_elsewhere = shared.reads_zeros_past_the_cut(); }).join();
    EXPECT_TRUE(read_elsewhere);
}

TEST(Mapping, TwoThreadsFindTheirCutsAtOnce) {
    const TempDir scratch;
    const std::string& dir = scratch.path();
    std::atomic<int> ready{0};
    const auto reader = [&](const std::string& name, bool& zeros) {
        CutFile cut(dir + "/" + name);
        cut.cut();
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 1000; ++i) {
            zeros = cut.reads_zeros_past_the_cut();
            if (!zeros) return;
        }
    };
    bool first = false, second = false;
    std::thread one([&] { reader("one", first); });
    std::thread two([&] { reader("two", second); });
    one.join();
    two.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

// Past the guard's limit a mapping is refused by its own error, not by a
// system call's, and a place given back is taken again.
TEST(Mapping, ThePlaceAfterTheLastIsRefusedCleanly) {
    const TempDir scratch;
    const sysio::Fd file = file_of_pages(scratch.path() + "/file", 1);
    std::vector<toolbox::Mapping> mappings;
    for (int i = 0; i < toolbox::most_watched_mappings; ++i) {
        sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file, page);
        ASSERT_TRUE(mapped.ok()) << i << ": " << mapped.error.call;
        mappings.push_back(std::move(mapped.value));
    }
    const sysio::ErrorOr<toolbox::Mapping> refused = toolbox::map_for_reading(file, page);
    ASSERT_FALSE(refused.ok());
    EXPECT_STREQ(refused.error.call, "map_for_reading");
    EXPECT_EQ(refused.error.number, EMFILE);
    mappings.pop_back();
    EXPECT_TRUE(toolbox::map_for_reading(file, page).ok());
}

// The guard in a fresh process each, installed over the action these set
// (the default, where a sanitizer may have put a handler of its own).
class MappingSignalDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void default_bus_action() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, nullptr) != 0) std::_Exit(20);
}

TEST_F(MappingSignalDeathTest, AnUnwatchedMappingStillEndsTheProcess) {
    const TempDir scratch;
    const std::string dir = scratch.path();
    EXPECT_EXIT(
        {
            default_bus_action();
            // The guard is in place once anything was mapped here.
            const CutFile watched(dir + "/watched");
            const sysio::Fd file = file_of_pages(dir + "/plain", 2);
            void* data = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, file.get(), 0);
            if (data == MAP_FAILED || ::ftruncate(file.get(), 0) != 0) std::_Exit(3);
            std::_Exit(byte_at(data, page));
        },
        testing::KilledBySignal(SIGBUS), "");
}

// SIGBUS from another process: as if the guard were not there.
TEST_F(MappingSignalDeathTest, ASignalSentByAProcessTakesTheDefaultAction) {
    const TempDir scratch;
    const std::string dir = scratch.path();
    EXPECT_EXIT(
        {
            default_bus_action();
            CutFile cut(dir + "/cut");
            const pid_t self = ::getpid();
            const pid_t sender = ::fork();
            if (sender == 0) {
                (void)::kill(self, SIGBUS);
                std::_Exit(0);
            }
            (void)::waitpid(sender, nullptr, 0);
            for (int i = 0; i < 100; ++i) ::usleep(10000);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGBUS), "");
}

volatile std::sig_atomic_t earlier_handler_ran = 0;
extern "C" void earlier_handler(int) { earlier_handler_ran = earlier_handler_ran + 1; }

// A handler that was there before the guard gets the signals that are not
// the guard's, and the guard stays in place for the next cut file.
TEST_F(MappingSignalDeathTest, SignalsNotItsOwnGoToTheActionItReplaced) {
    const TempDir scratch;
    const std::string dir = scratch.path();
    EXPECT_EXIT(
        {
            struct sigaction earlier {};
            earlier.sa_handler = earlier_handler;
            sigemptyset(&earlier.sa_mask);
            if (::sigaction(SIGBUS, &earlier, nullptr) != 0) std::_Exit(10);
            CutFile cut(dir + "/cut");
            if (::kill(::getpid(), SIGBUS) != 0) std::_Exit(11);
            if (earlier_handler_ran != 1) std::_Exit(12);
            cut.cut();
            if (!cut.reads_zeros_past_the_cut()) std::_Exit(13);
            if (earlier_handler_ran != 1) std::_Exit(14);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
