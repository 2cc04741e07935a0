#include "symdeps/files_read.h"

#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "symdeps/elf_reader.h"
#include "symdeps/parallel.h"

namespace symdeps {

AllObjects::AllObjects(std::span<const FilesRead> runs, unsigned jobs) {
    // Nothing to run when the memory goes: the objects only view arenas.
    static_assert(std::is_trivially_copyable_v<ObjectInfo> &&
                  std::is_trivially_destructible_v<ObjectInfo>);
    std::vector<std::size_t> first(runs.size() + 1, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) first[r + 1] = first[r] + runs[r].objects.size();
    size_ = first.back();
    if (size_ == 0) return;
    objects_.reset(static_cast<ObjectInfo*>(::operator new(size_ * sizeof(ObjectInfo))));
    ObjectInfo* const to = objects_.get();
    const Pieces pieces = pieces_for(runs.size(), jobs, 64);
    parallel_for(jobs, pieces.number(), [&](std::size_t p) {
        for (std::size_t r = pieces.begin(p); r < pieces.end(p); ++r)
            std::uninitialized_copy(runs[r].objects.begin(), runs[r].objects.end(), to + first[r]);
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
