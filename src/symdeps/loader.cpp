#include "symdeps/loader.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "symdeps/archive.h"
#include "toolbox/files.h"

namespace symdeps {
namespace {

// Above this a file is mapped rather than read.
constexpr std::size_t largest_read = 1 << 20;
// The first read asks for one byte more, which says that a file is larger.
constexpr std::size_t first_read = largest_read + 1;

// Whether the bytes start as an ELF file or an archive, the inputs the
// reader takes, which then need no look at the file's status.
bool starts_as_input(std::span<const std::byte> bytes) {
    const std::string_view start(reinterpret_cast<const char*>(bytes.data()),
                                 std::min<std::size_t>(bytes.size(), SELFMAG));
    return start == std::string_view(ELFMAG, SELFMAG) || is_archive(bytes);
}

toolbox::Failure failure(const char* action, const sysio::Error& error) {
    return toolbox::failure(std::string(action) + ": " + std::strerror(error.number));
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

}  // namespace

toolbox::Result<std::span<const std::byte>> FileLoader::load(const std::string& path) {
    mapping_ = toolbox::Mapping();
    const sysio::ErrorOr<sysio::Fd> file = toolbox::open_for_reading(path.c_str());
    if (!file.ok()) return failure("cannot open", file.error);
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(first_read);
    // Most inputs are small objects, whole after one read: three system calls
    // a file (open, read, close), where a look at the status first would be
    // a fourth costing about as much as the read.
    const sysio::ErrorOr<std::size_t> first =
        toolbox::read_once(file.value, buffer_.get(), first_read);
    if (first.ok() && first.value < first_read) {
        const std::span<const std::byte> bytes(buffer_.get(), first.value);
        if (starts_as_input(bytes)) return bytes;
    }
    return load_checked(file.value, first);
}

toolbox::Result<std::span<const std::byte>> FileLoader::load_checked(
    const sysio::Fd& file, const sysio::ErrorOr<std::size_t>& first) {
    const sysio::ErrorOr<struct stat> status = toolbox::file_status(file);
    if (!status.ok()) return failure("cannot stat", status.error);
    const mode_t mode = status.value.st_mode;
    if (!S_ISREG(mode))
        return toolbox::failure(std::string("not a regular file: ") + kind_of(mode));
    if (!first.ok()) return failure("cannot read", first.error);
    if (first.value < first_read) return std::span<const std::byte>(buffer_.get(), first.value);
    const auto size = static_cast<std::uint64_t>(status.value.st_size);
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        return toolbox::failure("too large for this machine (" + std::to_string(size) + " bytes)");
    // More than the largest read arrived from a file no larger than that.
    if (size <= largest_read) return toolbox::failure(std::string(shrank_while_read));
    sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file, size);
    if (!mapped.ok() && std::string_view(mapped.error.call) == "map_for_reading")
        return toolbox::failure("not mapped: " + std::to_string(toolbox::most_watched_mappings) +
                                " files are mapped already");
    if (!mapped.ok())
        return toolbox::failure("too large to map (" + std::to_string(size) +
                                " bytes): " + std::strerror(mapped.error.number));
    mapping_ = std::move(mapped.value);
    return std::span(static_cast<const std::byte*>(mapping_.data()), size);
}

}  // namespace symdeps
