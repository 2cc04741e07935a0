#include "fixturegen/file_io.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "fixturegen/printable.h"
#include "toolbox/file_system.h"
#include "toolbox/files.h"
#include "toolbox/processes.h"

namespace fixturegen {

namespace {

// The marker between a file's final name and a temporary's pid.
constexpr std::string_view temporary_marker = ".fixturegen-";
constexpr std::size_t random_suffix = 6;  // mkstemp's XXXXXX

// "cannot <action> <path>: <error text>".
std::string system_error(const std::string& action, const std::string& path, int error) {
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

std::optional<std::string> remove_stale_temporaries(const std::string& dir) {
    toolbox::DirectoryListing listing;
    if (int e = listing.open(dir.c_str())) return system_error("list directory", dir, e);
    const pid_t self = toolbox::current_process();
    for (;;) {
        const char* name = nullptr;
        if (int e = listing.next(name)) return system_error("list directory", dir, e);
        if (!name) return std::nullopt;
        const pid_t owner = temporary_owner(name);
        if (owner == 0 || owner == self || !toolbox::process_gone(owner)) continue;
        const std::string path = dir + "/" + name;
        // Another run may have removed it first.
        if (int e = toolbox::remove_file(path.c_str()); e != 0 && e != ENOENT)
            return system_error("remove the stale temporary", path, e);
    }
}

}  // namespace

std::optional<std::string> read_file(const std::string& path, std::string& error) {
    sysio::Fd file;
    struct stat st;
    int e = toolbox::open_for_reading(path.c_str(), file);
    if (e == 0) e = toolbox::file_status(file, st);
    if (e != 0) {
        error = system_error("open", path, e);
        return std::nullopt;
    }
    // Before any read: a FIFO or a device could keep it waiting.
    if (!S_ISREG(st.st_mode)) {
        error = printable(path) + " is not a regular file";
        return std::nullopt;
    }
    std::string text;
    for (;;) {
        char buffer[65536];
        std::size_t done = 0;
        if (int e = toolbox::read_up_to(file, buffer, sizeof buffer, done)) {
            error = system_error("read", path, e);
            return std::nullopt;
        }
        text.append(buffer, done);
        if (done < sizeof buffer) return text;
    }
}

std::optional<std::string> write_all(int fd, const void* data, std::size_t size,
                                     const std::string& path) {
    if (int e = toolbox::write_all(fd, data, size)) return system_error("write", path, e);
    return std::nullopt;
}

OutputBatch::~OutputBatch() {
    if (committed_) return;
    // Clean-up of a failed run, whose message is already out: a temporary
    // left here goes with the next run; a directory that will not go is not
    // empty, so it is not only ours.
    for (const Written& w : written_) (void)toolbox::remove_file(w.temporary.c_str());
    for (auto dir = created_dirs_.rbegin(); dir != created_dirs_.rend(); ++dir)
        (void)toolbox::remove_directory(dir->c_str());
}

std::optional<std::string> OutputBatch::prepare_directory(const std::string& dir) {
    // Each missing ancestor, outermost first.
    std::vector<std::string> missing;
    for (std::string d = dir; !d.empty() && d != "/";) {
        struct stat st;
        const int e = toolbox::path_status(d.c_str(), st);
        if (e == 0) {
            if (!S_ISDIR(st.st_mode))
                return "cannot create directory " + printable(dir) + ": " + printable(d) +
                       " is not a directory";
            break;
        }
        if (e != ENOENT) return system_error("look up", d, e);
        missing.insert(missing.begin(), d);
        const std::size_t slash = d.find_last_of('/');
        d = slash == std::string::npos ? std::string() : d.substr(0, slash);
    }
    for (const std::string& d : missing) {
        // EEXIST: a concurrent run made it first, and it is not ours to remove.
        const int e = toolbox::make_directory(d.c_str());
        if (e == EEXIST) continue;
        if (e != 0) return system_error("create directory", d, e);
        created_dirs_.push_back(d);
    }
    if (missing.empty()) return remove_stale_temporaries(dir);
    return std::nullopt;
}

std::optional<std::string> OutputBatch::write(
    const std::string& path, const std::function<std::optional<std::string>(int fd)>& fill) {
    std::string temporary = path + std::string(temporary_marker) +
                            std::to_string(toolbox::current_process()) + "-XXXXXX";
    sysio::Fd file;
    // As readable as any build output.
    if (int e = toolbox::create_unique_file(temporary.data(), 0644, file)) {
        if (file) (void)toolbox::remove_file(temporary.c_str());
        return system_error("create", temporary, e);
    }
    std::optional<std::string> failure = fill(file.get());
    if (const sysio::Error closed = file.close(); closed && !failure) {
        failure = system_error("close", temporary, closed.number);
    }
    if (failure) {
        (void)toolbox::remove_file(temporary.c_str());  // the failure is what counts
        return failure;
    }
    std::lock_guard<std::mutex> hold(lock_);
    written_.push_back({std::move(temporary), path});
    return std::nullopt;
}

std::optional<std::string> OutputBatch::commit() {
    for (std::size_t i = 0; i < written_.size(); ++i) {
        const Written& w = written_[i];
        if (int e = toolbox::rename_file(w.temporary.c_str(), w.path.c_str())) {
            std::string error =
                system_error("rename " + printable(w.temporary) + " to", w.path, e) + " (" +
                std::to_string(i) + " of " + std::to_string(written_.size()) +
                " files were in place)";
            written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(i));
            return error;
        }
    }
    committed_ = true;
    return std::nullopt;
}

}  // namespace fixturegen
