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
    const Pieces pieces = pieces_for(runs.size(), jobs, 64);
    parallel_for(jobs, pieces.number(), [&](std::size_t p) {
        for (std::size_t r = pieces.begin(p); r < pieces.end(p); ++r) {
            std::copy(runs[r].objects.begin(), runs[r].objects.end(), objects_.data() + first[r]);
            std::vector<ObjectInfo>().swap(runs[r].objects);
        }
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
