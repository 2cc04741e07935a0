#include "symdeps/loader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "toolbox/files.h"

namespace symdeps {
namespace {

// Above this a file is mapped rather than read.
constexpr std::size_t kLargestRead = 1 << 20;

std::string failure(const char* action, int error) {
    return std::string(action) + ": " + std::strerror(error);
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

std::string FileLoader::load(const std::string& path, std::span<const std::byte>& bytes) {
    mapping_ = toolbox::Mapping();
    sysio::Fd file;
    if (const int error = toolbox::open_for_reading(path.c_str(), file)) {
        return failure("cannot open", error);
    }
    struct stat st {};
    if (const int error = toolbox::file_status(file, st)) return failure("cannot stat", error);
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file: ") + kind_of(st.st_mode);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > std::numeric_limits<std::size_t>::max() / 2)
        return "too large for this machine (" + std::to_string(size) + " bytes)";
    if (size > kLargestRead) {
        if (const int error = toolbox::map_for_reading(file, size, mapping_))
            return "too large to map (" + std::to_string(size) + " bytes): " + std::strerror(error);
        bytes = std::span(static_cast<const std::byte*>(mapping_.data()), size);
        return {};
    }
    if (buffer_.size() < size) buffer_.resize(size);
    std::size_t done = 0;
    if (const int error = toolbox::read_up_to(file, buffer_.data(), size, done))
        return failure("cannot read", error);
    if (done < size) return std::string(kShrankWhileRead);
    bytes = std::span<const std::byte>(buffer_.data(), size);
    return {};
}

}  // namespace symdeps
