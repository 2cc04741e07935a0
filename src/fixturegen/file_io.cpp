#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "printable.h"

namespace fixturegen {

namespace {

// The marker between a file's final name and a temporary's pid.
constexpr std::string_view temporary_marker = ".fixturegen-";
constexpr std::size_t random_suffix = 6;  // mkstemp's XXXXXX

// "cannot <action> <path>: <error text>", with errno as the call left it.
std::string system_error(const std::string& action, const std::string& path, int error = errno) {
    return "cannot " + action + " " + printable(path) + ": " + std::strerror(error);
}

// The pid in a temporary's name `<final>.fixturegen-<pid>-XXXXXX`, or 0 if
// `name` is no such name.
pid_t temporary_owner(std::string_view name) {
    const std::size_t marker = name.rfind(temporary_marker);
    if (marker == std::string_view::npos || marker == 0) return 0;
    std::string_view rest = name.substr(marker + temporary_marker.size());
    if (rest.size() < random_suffix + 2 || rest[rest.size() - random_suffix - 1] != '-') return 0;
    std::string_view digits = rest.substr(0, rest.size() - random_suffix - 1);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

// Whether the process `pid` is gone. A process that exists but is not ours
// to signal (EPERM) is alive.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::string> remove_stale_temporaries(const std::string& dir) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) return system_error("list directory", dir);
    const pid_t self = ::getpid();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0) return system_error("list directory", dir);
            return std::nullopt;
        }
        const pid_t owner = temporary_owner(entry->d_name);
        if (owner == 0 || owner == self || !process_gone(owner)) continue;
        const std::string path = dir + "/" + entry->d_name;
        // Another run may have removed it first.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return system_error("remove the stale temporary", path);
    }
}

}  // namespace

std::optional<std::string> read_file(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = system_error("open", path);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = system_error("read", path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);  // read only: nothing of ours is lost if close fails
    return text;
}

std::optional<std::string> write_all(int fd, const void* data, std::size_t size,
                                     const std::string& path) {
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error("write", path);
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

OutputBatch::~OutputBatch() {
    if (committed_) return;
    // Clean-up of a failed run: whatever fails here leaves a temporary or a
    // directory that the message of the failure already accounts for.
    for (const Written& w : written_) ::unlink(w.temporary.c_str());
    for (auto dir = created_dirs_.rbegin(); dir != created_dirs_.rend(); ++dir)
        ::rmdir(dir->c_str());
}

std::optional<std::string> OutputBatch::prepare_directory(const std::string& dir) {
    // Each missing ancestor, outermost first.
    std::vector<std::string> missing;
    for (std::string d = dir; !d.empty() && d != "/";) {
        struct stat st;
        if (::stat(d.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return "cannot create directory " + printable(dir) + ": " + printable(d) +
                       " is not a directory";
            break;
        }
        if (errno != ENOENT) return system_error("look up", d);
        missing.insert(missing.begin(), d);
        const std::size_t slash = d.find_last_of('/');
        d = slash == std::string::npos ? std::string() : d.substr(0, slash);
    }
    for (const std::string& d : missing) {
        if (::mkdir(d.c_str(), 0777) != 0 && errno != EEXIST)
            return system_error("create directory", d);
        created_dirs_.push_back(d);
    }
    if (missing.empty()) return remove_stale_temporaries(dir);
    return std::nullopt;
}

std::optional<std::string> OutputBatch::write(
    const std::string& path, const std::function<std::optional<std::string>(int fd)>& fill) {
    std::string temporary =
        path + std::string(temporary_marker) + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return system_error("create", temporary);
    std::optional<std::string> failure;
    // mkstemp makes the file private; an object is as readable as any build output.
    if (::fchmod(fd, 0644) != 0) failure = system_error("set the mode of", temporary);
    if (!failure) failure = fill(fd);
    if (::close(fd) != 0 && !failure) failure = system_error("close", temporary);
    if (failure) {
        ::unlink(temporary.c_str());
        return failure;
    }
    std::lock_guard<std::mutex> hold(lock_);
    written_.push_back({std::move(temporary), path});
    return std::nullopt;
}

std::optional<std::string> OutputBatch::commit() {
    for (std::size_t i = 0; i < written_.size(); ++i) {
        const Written& w = written_[i];
        if (::rename(w.temporary.c_str(), w.path.c_str()) != 0) {
            std::string error = system_error("rename " + printable(w.temporary) + " to", w.path) +
                                " (" + std::to_string(i) + " of " +
                                std::to_string(written_.size()) + " files were in place)";
            written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(i));
            return error;
        }
    }
    committed_ = true;
    return std::nullopt;
}

}  // namespace fixturegen
