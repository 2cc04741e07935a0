#include "symdeps/files_read.h"

#include <algorithm>
#include <string>
#include <utility>

#include "symdeps/elf_reader.h"
#include "symdeps/parallel.h"

namespace symdeps {

AllObjects::AllObjects(std::span<FilesRead> runs, unsigned jobs) {
    if (runs.size() == 1 && runs[0].taken.empty()) {
        taken_ = std::move(runs[0].objects);
        return;
    }
    std::vector<std::span<const ObjectInfo>> stretches;
    for (const FilesRead& run : runs)
        for (const std::span<const ObjectInfo> stretch : run.stretches())
            if (!stretch.empty()) stretches.push_back(stretch);
    std::vector<std::size_t> first(stretches.size() + 1, 0);
    for (std::size_t s = 0; s < stretches.size(); ++s)
        first[s + 1] = first[s] + stretches[s].size();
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
        // The stretch that holds `at`.
        std::size_t s = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), at) -
                                                 first.begin() - 1);
        for (; at < end; ++s) {
            const std::size_t stop = std::min(end, first[s + 1]);
            const ObjectInfo* const from = stretches[s].data() + (at - first[s]);
            std::copy(from, from + (stop - at), objects_.data() + at);
            at = stop;
        }
        for (std::size_t i = pieces.begin(p); i < end && !warned[p]; ++i)
            warned[p] = !objects_[i].warnings.empty();
    });
    may_warn_ = std::find(warned.begin(), warned.end(), 1) != warned.end();
    const Pieces freed = pieces_for(runs.size(), jobs, 16);
    parallel_for(jobs, freed.number(), [&](std::size_t p) {
        for (std::size_t r = freed.begin(p); r < freed.end(p); ++r) {
            std::vector<ObjectInfo>().swap(runs[r].objects);
            std::vector<FilesRead::Taken>().swap(runs[r].taken);
        }
    });
}

std::vector<std::span<const ObjectInfo>> FilesRead::stretches() const {
    std::vector<std::span<const ObjectInfo>> in_order;
    std::size_t at = 0;
    for (const Taken& t : taken) {
        in_order.emplace_back(objects.data() + at, t.before - at);
        in_order.emplace_back(t.objects);
        at = t.before;
    }
    in_order.emplace_back(objects.data() + at, objects.size() - at);
    return in_order;
}

void FilesRead::refuse_since(Mark mark, ReportedError error) {
    objects.resize(mark.objects);
    taken.resize(mark.taken);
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
    // Points into the vector, so adding another object may invalidate it.
    return &result.objects.emplace_back(*read);
}

}  // namespace symdeps
