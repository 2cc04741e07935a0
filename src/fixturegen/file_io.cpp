#include "fixturegen/file_io.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "toolbox/file_system.h"
#include "toolbox/files.h"
#include "toolbox/printable.h"
#include "toolbox/processes.h"

namespace fixturegen {

namespace {

using toolbox::printable;

// The marker between a file's final name and a temporary's pid.
constexpr std::string_view temporary_marker = ".fixturegen-";
constexpr std::size_t random_suffix = 6;  // mkstemp's XXXXXX

// The pid in a temporary's name `<final>.fixturegen-<pid>-XXXXXX`, or 0 if
// `name` is no such name.
pid_t temporary_owner(std::string_view name) {
    // The last marker counts, so a final name may contain the marker itself. A marker at position
    // 0 leaves no final name and is refused.
    const std::size_t marker = name.rfind(temporary_marker);
    if (marker == std::string_view::npos || marker == 0) return 0;
    std::string_view rest = name.substr(marker + temporary_marker.size());
    // The shortest valid rest is one digit, a dash and six random characters. For
    // "a.o.fixturegen-123-AbCdEf" the rest is "123-AbCdEf", the dash is at index 3 and the digits
    // are "123".
    if (rest.size() < random_suffix + 2 || rest[rest.size() - random_suffix - 1] != '-') return 0;
    std::string_view digits = rest.substr(0, rest.size() - random_suffix - 1);
    pid_t pid = 0;
    auto [end, parse_error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The number must use up all the digits and fit a pid_t. Zero and negative values are refused
    // too, as 0 is the answer for "no such name".
    if (parse_error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
    return pid;
}

}  // namespace

toolbox::Result<void> remove_stale_temporaries(const std::string& dir,
                                               std::string_view final_name) {
    toolbox::DirectoryListing listing;
    if (const sysio::Error error = listing.open(dir.c_str()))
        return system_error("list directory", dir, error);
    const pid_t self = toolbox::current_process();
    const std::string prefix = std::string(final_name) + std::string(temporary_marker);
    for (;;) {
        const sysio::ErrorOr<const char*> name = listing.next();
        if (!name.ok()) return system_error("list directory", dir, name.error);
        if (!name.value) return {};
        if (!final_name.empty() && !std::string_view(name.value).starts_with(prefix)) continue;
        const pid_t owner = temporary_owner(name.value);
        if (owner == 0 || owner == self || !toolbox::process_gone(owner)) continue;
        const std::string path = dir + "/" + name.value;
        // A file, or the directory of a synthetic set; another run may have
        // removed it first.
        const sysio::Error error = toolbox::remove_tree(path.c_str());
        if (error && error.number != ENOENT)
            return system_error("remove the stale temporary", path, error);
    }
}

std::string temporary_name(const std::string& path) {
    return path + std::string(temporary_marker) + std::to_string(toolbox::current_process()) +
           "-XXXXXX";
}

toolbox::Result<void> write_new_file(const std::string& path,
                                     const std::function<toolbox::Result<void>(int fd)>& fill) {
    // As readable as any build output.
    sysio::ErrorOr<sysio::Fd> file = toolbox::create_new_file(path.c_str(), 0644);
    if (!file.ok()) return system_error("create", path, file.error);
    toolbox::Result<void> filled = fill(file.value.get());
    if (const sysio::Error closed = file.value.close(); closed && filled)
        return system_error("close", path, closed);
    return filled;
}

toolbox::Failure system_error(const std::string& action, const std::string& path,
                              const sysio::Error& error) {
    return toolbox::failure("cannot " + action + " " + toolbox::printable(path) + ": " +
                            std::strerror(error.number));
}

// Returns the contents as raw bytes, with no conversion of line endings or encoding.
toolbox::Result<std::string> read_file(const std::string& path) {
    const sysio::ErrorOr<sysio::Fd> file = toolbox::open_for_reading(path.c_str());
    if (!file.ok()) return system_error("open", path, file.error);
    // Asks about the open descriptor rather than the path, so the file checked is the very one
    // that is read.
    const sysio::ErrorOr<struct stat> status = toolbox::file_status(file.value);
    if (!status.ok()) return system_error("open", path, status.error);
    // Before any read: a FIFO or a device could keep it waiting.
    if (!S_ISREG(status.value.st_mode))
        return toolbox::failure(printable(path) + " is not a regular file");
    std::string text;
    for (;;) {
        char buffer[65536];
        const sysio::ErrorOr<std::size_t> done =
            toolbox::read_up_to(file.value, buffer, sizeof buffer);
        if (!done.ok()) return system_error("read", path, done.error);
        text.append(buffer, done.value);
        // A count below the buffer size is taken as the end of the file. A file of exactly 65536
        // bytes needs a second pass, which adds nothing and returns here.
        if (done.value < sizeof buffer) return text;
    }
}

// Wraps the toolbox function of the same name, adding the path to its error.
toolbox::Result<void> write_all(int fd, const void* data, std::size_t size,
                                const std::string& path) {
    if (const sysio::Error error = toolbox::write_all(fd, data, size))
        return system_error("write", path, error);
    return {};
}

OutputBatch::~OutputBatch() {
    if (committed_) return;
    // Clean-up of a failed run, whose message is already out: a temporary
    // left here goes with the next run; a directory that will not go is not
    // empty, so it is not only ours.
    for (const Written& file : written_) (void)toolbox::remove_file(file.temporary.c_str());
    // Parents were recorded first, so going backwards removes children before them; a directory
    // must be empty to be removed.
    for (auto dir = created_dirs_.rbegin(); dir != created_dirs_.rend(); ++dir) {
        (void)toolbox::remove_directory(dir->c_str());
    }
}

toolbox::Result<void> make_directories(const std::string& dir, std::vector<std::string>& created) {
    // Each missing ancestor, outermost first.
    std::vector<std::string> missing;
    for (std::string ancestor = dir; !ancestor.empty() && ancestor != "/";) {
        const sysio::ErrorOr<struct stat> status = toolbox::path_status(ancestor.c_str());
        if (status.ok()) {
            if (!S_ISDIR(status.value.st_mode))
                return toolbox::failure("cannot create directory " + printable(dir) + ": " +
                                        printable(ancestor) + " is not a directory");
            break;
        }
        if (status.error.number != ENOENT) return system_error("look up", ancestor, status.error);
        missing.insert(missing.begin(), ancestor);
        const std::size_t slash = ancestor.find_last_of('/');
        ancestor = slash == std::string::npos ? std::string() : ancestor.substr(0, slash);
    }
    for (const std::string& directory : missing) {
        // EEXIST: a concurrent run made it first, and it is not ours to remove.
        const sysio::Error error = toolbox::make_directory(directory.c_str());
        if (error.number == EEXIST) continue;
        if (error) return system_error("create directory", directory, error);
        created.push_back(directory);
    }
    return {};
}

toolbox::Result<void> OutputBatch::prepare_directory(const std::string& dir) {
    const std::size_t made_before = created_dirs_.size();
    if (toolbox::Result<void> made = make_directories(dir, created_dirs_); !made) return made;
    // A directory just made holds no temporaries.
    if (created_dirs_.size() == made_before) return remove_stale_temporaries(dir, {});
    return {};
}

toolbox::Result<void> OutputBatch::write(const std::string& path,
                                         const std::function<toolbox::Result<void>(int fd)>& fill) {
    std::string temporary = temporary_name(path);
    // As readable as any build output.
    sysio::ErrorOr<sysio::Fd> file = toolbox::create_unique_file(temporary.data(), 0644);
    if (!file.ok()) return system_error("create", temporary, file.error);
    toolbox::Result<void> filled = fill(file.value.get());
    if (const sysio::Error closed = file.value.close(); closed && filled) {
        filled = system_error("close", temporary, closed);
    }
    if (!filled) {
        (void)toolbox::remove_file(temporary.c_str());  // the failure is what counts
        return filled;
    }
    std::lock_guard<std::mutex> hold(lock_);
    written_.push_back({std::move(temporary), path});
    return {};
}

// Renames in the order the files were recorded, replacing files already there. It takes no lock,
// so all calls to write must have returned.
toolbox::Result<void> OutputBatch::commit() {
    for (std::size_t i = 0; i < written_.size(); ++i) {
        const Written& file = written_[i];
        if (const sysio::Error error =
                toolbox::rename_file(file.temporary.c_str(), file.path.c_str())) {
            toolbox::Failure failed =
                system_error("rename " + printable(file.temporary) + " to", file.path, error);
            failed.message += " (" + std::to_string(i) + " of " + std::to_string(written_.size()) +
                              " files were in place)";
            // Drops the files already renamed, leaving the destructor the rest. If the third of
            // five fails, i is 2: two files stay in place and three temporaries are removed.
            written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(i));
            return failed;
        }
    }
    // Set only after the last rename; it turns the destructor's clean-up off.
    committed_ = true;
    return {};
}

}  // namespace fixturegen
