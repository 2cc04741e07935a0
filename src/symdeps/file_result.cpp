/*
 * Parses one object's bytes and appends either the object, named by the caller, or an error to the
 * result.
 */
#include "file_result.h"

#include <utility>

#include "elf_reader.h"

namespace symdeps {

void add_object(std::span<const std::byte> bytes, std::string path, std::string module,
                FileResult& result) {
    ReadResult read = read_object(bytes);
    if (!read.ok()) {
        // Returning here keeps the moved-from `path` from being used below.
        result.errors.push_back({std::move(path), std::move(read.error)});
        return;
    }
    read.object.path = std::move(path);
    read.object.module = std::move(module);
    result.objects.push_back(std::move(read.object));
}

}  // namespace symdeps
