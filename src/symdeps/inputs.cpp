#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace symdeps {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string system_error(const char* action) {
    return std::string(action) + ": " + std::strerror(errno);
}

void expand_directory(const std::string& dir, std::vector<std::string>& paths,
                      std::vector<FileError>& errors) {
    std::error_code ec;
    std::vector<std::string> found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (p.extension() == ".o" && it->is_regular_file(ec)) found.push_back(p.string());
    }
    if (ec) {
        errors.push_back({dir, "cannot list directory: " + ec.message()});
        return;
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
}

void expand_list(const std::string& list, std::vector<std::string>& paths,
                 std::vector<FileError>& errors) {
    std::ifstream in(list);
    if (!in) {
        errors.push_back({list, "cannot open list of objects"});
        return;
    }
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(std::move(line));
    if (in.bad()) errors.push_back({list, "cannot read list of objects"});
}

}  // namespace

std::vector<std::string> expand_operands(std::span<const std::string_view> operands,
                                         std::vector<FileError>& errors) {
    std::vector<std::string> paths;
    paths.reserve(operands.size());
    for (const std::string_view operand : operands) {
        if (operand.size() > 1 && operand.front() == '@') {
            expand_list(std::string(operand.substr(1)), paths, errors);
            continue;
        }
        std::string path(operand);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            expand_directory(path, paths, errors);
        else
            paths.push_back(std::move(path));
    }
    return paths;
}

std::string module_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > 2 && name.ends_with(".o")) name.remove_suffix(2);
    return std::string(name);
}

std::string FileLoader::load(const std::string& path, std::span<const std::byte>& bytes) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return system_error("cannot open");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_error("cannot stat");
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const auto size = static_cast<std::size_t>(st.st_size);
    if (buffer_.size() < size) buffer_.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), buffer_.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error("cannot read");
        if (n == 0) return "file shrank while it was read";
        done += static_cast<std::size_t>(n);
    }
    bytes = std::span<const std::byte>(buffer_.data(), size);
    return {};
}

}  // namespace symdeps
