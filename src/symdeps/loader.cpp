/*
 * Gives a view of the bytes of one regular file, or a message saying why not. The opened file is
 * checked for kind and size, then mapped if it is larger than 1 MiB and otherwise read into a
 * buffer that later loads reuse. The loader owns the bytes in both cases, so a view must not be
 * used after the next load.
 */
#include "symdeps/loader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "toolbox/files.h"

namespace symdeps {
namespace {

// Above this a file is mapped rather than read.
constexpr std::size_t largest_read = 1 << 20;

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
    // Ends the view of an earlier mapped file, even if this load then fails.
    mapping_ = toolbox::Mapping();
    const sysio::ErrorOr<sysio::Fd> file = toolbox::open_for_reading(path.c_str());
    if (!file.ok()) return failure("cannot open", file.error);
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    const sysio::ErrorOr<struct stat> status = toolbox::file_status(file.value);
    if (!status.ok()) return failure("cannot stat", status.error);
    const mode_t mode = status.value.st_mode;
    if (!S_ISREG(mode))
        return toolbox::failure(std::string("not a regular file: ") + kind_of(mode));
    const auto size = static_cast<std::uint64_t>(status.value.st_size);
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        return toolbox::failure("too large for this machine (" + std::to_string(size) + " bytes)");
    if (size > largest_read) {
        sysio::ErrorOr<toolbox::Mapping> mapped = toolbox::map_for_reading(file.value, size);
        if (!mapped.ok() && std::string_view(mapped.error.call) == "map_for_reading")
            return toolbox::failure(
                "not mapped: " + std::to_string(toolbox::most_watched_mappings) +
                " files are mapped already");
        if (!mapped.ok())
            return toolbox::failure("too large to map (" + std::to_string(size) +
                                    " bytes): " + std::strerror(mapped.error.number));
        mapping_ = std::move(mapped.value);
        return std::span(static_cast<const std::byte*>(mapping_.data()), size);
    }
    // The buffer never shrinks, so after a larger file it is longer than this one; the view is cut
    // to size.
    if (buffer_.size() < size) buffer_.resize(size);
    const sysio::ErrorOr<std::size_t> done = toolbox::read_up_to(file.value, buffer_.data(), size);
    if (!done.ok()) return failure("cannot read", done.error);
    // Beyond done.value the buffer may still hold bytes of an earlier file.
    if (done.value < size) return toolbox::failure(std::string(shrank_while_read));
    return std::span<const std::byte>(buffer_.data(), size);
}

}  // namespace symdeps
