/*
 * Gathers parsed objects and errors in one result and can cut both lists back to a mark.
 */
#include "symdeps/files_read.h"

#include <string>
#include <utility>

#include "symdeps/elf_reader.h"

namespace symdeps {

void FilesRead::refuse_since(Mark mark, ReportedError error) {
    // From mark {2, 0}, 5 objects and 1 error become 2 and the new error; the arena is not
    // rewound.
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
    // Points into the vector, so adding another object may invalidate it.
    return &result.objects.emplace_back(*read);
}

}  // namespace symdeps
