#include "read_files.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "elf_reader.h"
#include "inputs.h"
#include "loader.h"

namespace symdeps {
namespace {

// Files are handed out in runs of this many, which keeps the threads off
// one another's cache lines without leaving one thread a long tail.
constexpr std::size_t kRun = 16;

void read_file(FileLoader& loader, const std::string& path, FileResult& result) {
    std::span<const std::byte> bytes;
    if (std::string error = loader.load(path, bytes); !error.empty()) {
        result.errors.push_back({path, std::move(error)});
        return;
    }
    ReadResult read = read_object(bytes);
    if (!read.ok()) {
        result.errors.push_back({path, std::move(read.error)});
        return;
    }
    read.object.path = path;
    read.object.module = module_name(path);
    result.objects.push_back(std::move(read.object));
}

// One file's failure, whatever it is, stays that file's: memory running out
// on a huge table ends its report, not the run.
void read_file_guarded(FileLoader& loader, const std::string& path, FileResult& result) {
    try {
        read_file(loader, path, result);
    } catch (const std::bad_alloc&) {
        result = FileResult{};
        result.errors.push_back({path, "out of memory while reading it"});
    } catch (const std::exception& e) {
        result = FileResult{};
        result.errors.push_back({path, e.what()});
    }
}

}  // namespace

std::vector<FileResult> read_files(std::span<const std::string> paths, unsigned jobs) {
    std::vector<FileResult> results(paths.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        FileLoader loader;
        for (std::size_t first; (first = next.fetch_add(kRun)) < paths.size();) {
            const std::size_t end = std::min(first + kRun, paths.size());
            for (std::size_t i = first; i < end; ++i)
                read_file_guarded(loader, paths[i], results[i]);
        }
    };
    const std::size_t wanted = std::min<std::size_t>(jobs, (paths.size() + kRun - 1) / kRun);
    std::vector<std::thread> helpers;
    helpers.reserve(wanted);
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for: the ones there are share the files
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return results;
}

}  // namespace symdeps
