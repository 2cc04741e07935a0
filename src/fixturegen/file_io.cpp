#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fixturegen {

namespace {

std::string system_error(const std::string& action, const std::string& path) {
    return action + " " + path + ": " + std::strerror(errno);
}

}  // namespace

UniqueFd::~UniqueFd() { close(); }

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

PendingFile::PendingFile(std::string path) : path_(std::move(path)), temp_path_(path_ + ".XXXXXX") {
    int fd = ::mkstemp(temp_path_.data());
    if (fd < 0) {
        open_error_ = system_error("cannot create", temp_path_);
        return;
    }
    fd_.reset(fd);
    // mkstemp makes the file private; an object is as readable as any build output.
    if (::fchmod(fd, 0644) != 0) open_error_ = system_error("cannot set the mode of", temp_path_);
}

PendingFile::~PendingFile() {
    if (!committed_ && !temp_path_.empty() && fd_.get() >= 0) {
        fd_.close();
        ::unlink(temp_path_.c_str());
    }
}

std::optional<std::string> PendingFile::commit() {
    if (!fd_.close()) {
        std::string error = system_error("cannot close", temp_path_);
        ::unlink(temp_path_.c_str());
        return error;
    }
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        std::string error = system_error("cannot rename " + temp_path_ + " to", path_);
        ::unlink(temp_path_.c_str());
        return error;
    }
    committed_ = true;
    return std::nullopt;
}

std::optional<std::string> read_file(const std::string& path, std::string& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = system_error("cannot open", path);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = system_error("cannot read", path);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<std::string> make_directories(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot create directory " + dir + ": " + ec.message();
    return std::nullopt;
}

}  // namespace fixturegen
