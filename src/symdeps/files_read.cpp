#include "symdeps/files_read.h"

#include <algorithm>
#include <string>
#include <utility>

#include "symdeps/elf_reader.h"
#include "symdeps/parallel.h"

namespace symdeps {

AllObjects::AllObjects(std::span<FilesRead> runs, unsigned jobs) {
    if (runs.size() == 1) {
        taken_ = std::move(runs[0].objects);
        return;
    }
    std::vector<std::size_t> first(runs.size() + 1, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) first[r + 1] = first[r] + runs[r].objects.size();
    objects_ = Buffer<ObjectInfo>(first.back());
    // Cut by objects, not by runs: a few archives make a few long runs,
    // whose copying would otherwise fall to a few threads. Each piece fills
    // at least a megabyte: the first touches of pages that lie in one 2 MiB
    // stretch wait for one lock of the kernel's page table, and smaller
    // pieces put many threads in each stretch at once (1,000 archives of
    // 100: 1.9 ms in pieces of 226 KB, 1.2 in pieces of 1 MB).
    const Pieces pieces = pieces_for(objects_.size(), jobs, (1 << 20) / sizeof(ObjectInfo));
    std::vector<char> warned(pieces.number(), 0);
    parallel_for(jobs, pieces.number(), [&](std::size_t p) {
        std::size_t at = pieces.begin(p);
        const std::size_t end = pieces.end(p);
        // The last run that starts at or before `at`, past any empty ones.
        std::size_t r = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), at) -
                                                 first.begin() - 1);
        for (; at < end; ++r) {
            const std::size_t stop = std::min(end, first[r + 1]);
            const ObjectInfo* const from = runs[r].objects.data() + (at - first[r]);
            std::copy(from, from + (stop - at), objects_.data() + at);
            at = stop;
        }
        for (std::size_t i = pieces.begin(p); i < end && !warned[p]; ++i)
            warned[p] = !objects_[i].warnings.empty();
    });
    may_warn_ = std::find(warned.begin(), warned.end(), 1) != warned.end();
    const Pieces freed = pieces_for(runs.size(), jobs, 16);
    parallel_for(jobs, freed.number(), [&](std::size_t p) {
        for (std::size_t r = freed.begin(p); r < freed.end(p); ++r)
            std::vector<ObjectInfo>().swap(runs[r].objects);
    });
}

void FilesRead::refuse_since(Mark mark, ReportedError error) {
    objects.resize(mark.objects);
    errors.resize(mark.errors);
    errors.push_back(std::move(error));
}

ObjectInfo* add_object(std::span<const std::byte> bytes, std::string_view path,
                       std::string_view module, FilesRead& result) {
    toolbox::Result<ObjectInfo> read = read_object(bytes, result.arena);
    if (!read) {
        result.errors.push_back({std::string(path), std::move(read).error()});
        return nullptr;
    }
    read->path = result.arena.copy(path);
    read->module = result.arena.copy(module);
    return &result.objects.emplace_back(*read);
}

}  // namespace symdeps
