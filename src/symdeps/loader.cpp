#include "symdeps/loader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "toolbox/files.h"

namespace symdeps {
namespace {

// Above this a file is mapped rather than read.
constexpr std::size_t largest_read = 1 << 20;
// The first read asks for one byte more, which says that a file is larger.
constexpr std::size_t first_read = largest_read + 1;

toolbox::Failure failure(const char* action, const sysio::Error& error) {
    return toolbox::failure(std::string(action) + ": " + std::strerror(error.number));
}

// Called only once S_ISREG has failed, so regular files need no case here.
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
    // Before any read: a FIFO or a device is refused whatever it would give.
    const sysio::ErrorOr<struct stat> status = toolbox::file_status(file.value);
    if (!status.ok()) return failure("cannot stat", status.error);
    const mode_t mode = status.value.st_mode;
    if (!S_ISREG(mode))
        return toolbox::failure(std::string("not a regular file: ") + kind_of(mode));
    const auto size = static_cast<std::uint64_t>(status.value.st_size);
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        return toolbox::failure("too large for this machine (" + std::to_string(size) + " bytes)");
    if (size <= largest_read) return read_whole(file.value, size);
    sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file.value, size);
    if (!mapped.ok() && std::string_view(mapped.error.call) == "map_for_reading")
        return toolbox::failure("not mapped: " + std::to_string(toolbox::most_watched_mappings) +
                                " files are mapped already");
    if (!mapped.ok())
        return toolbox::failure("too large to map (" + std::to_string(size) +
                                " bytes): " + std::strerror(mapped.error.number));
    mapping_ = std::move(mapped.value);
    return std::span(static_cast<const std::byte*>(mapping_.data()), size);
}

// One read asks for a byte more than the largest file read: a read that
// gives fewer has met the end, so no second read is needed to find it.
toolbox::Result<std::span<const std::byte>> FileLoader::read_whole(const sysio::Fd& file,
                                                                   std::size_t size) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(first_read);
    const sysio::ErrorOr<std::size_t> first = toolbox::read_once(file, buffer_.get(), first_read);
    if (!first.ok()) return failure("cannot read", first.error);
    // A regular file gives less than asked only at its end.
    const std::size_t got = first.value;
    if (got < size) return toolbox::failure(std::string(shrank_while_read));
    // Grown past the largest read since its size was looked at.
    if (got == first_read) return toolbox::failure(std::string(grew_while_read));
    return std::span<const std::byte>(buffer_.get(), got);
}

}  // namespace symdeps
