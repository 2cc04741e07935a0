#include "fixturegen/output_lock.h"

#include <sys/stat.h>

#include <cerrno>

#include "fixturegen/file_io.h"
#include "toolbox/file_system.h"
#include "toolbox/files.h"
#include "toolbox/printable.h"

namespace fixturegen {

namespace {

using toolbox::printable;

constexpr std::string_view lock_suffix = ".fixturegen-lock";

std::string join(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// An absolute real path as the directory it is in and its name there.
OutputPlace split(const std::string& real) {
    if (real == "/") return {"/", ""};
    const std::size_t slash = real.rfind('/');
    return {slash == 0 ? "/" : real.substr(0, slash), real.substr(slash + 1)};
}

// The real place of `outdir`, which need not exist yet: then its missing
// ancestors are made (and added to `created`), so that its parent can be
// resolved and hold the lock.
toolbox::Result<OutputPlace> locate(std::string outdir, std::vector<std::string>& created) {
    while (outdir.size() > 1 && outdir.back() == '/') outdir.pop_back();
    const std::size_t slash = outdir.rfind('/');
    const std::string last = slash == std::string::npos ? outdir : outdir.substr(slash + 1);
    const sysio::ErrorOr<struct stat> status = toolbox::path_status(outdir.c_str());
    if (!status.ok() && status.error.number != ENOENT)
        return system_error("look up", outdir, status.error);
    std::string resolved = outdir;
    std::string name;
    if (!status.ok()) {
        // `new/.` names no directory of its own until `new` is made.
        const bool self = last == "." || last == "..";
        if (!self) {
            resolved = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : outdir.substr(0, slash);
            name = last;
        }
        if (toolbox::Result<void> made = make_directories(resolved, created); !made)
            return toolbox::failure(std::move(made).error());
    }
    const sysio::ErrorOr<std::string> real = toolbox::real_path(resolved.c_str());
    if (!real.ok()) return system_error("resolve", resolved, real.error);
    if (name.empty()) return split(real.value);
    return OutputPlace{real.value, name};
}

// Whether `file` is still what `path` names: a run that is done removes its
// lock file, and one waiting on it must then lock the next.
bool still_named(const sysio::Fd& file, const std::string& path) {
    const sysio::ErrorOr<struct stat> held = toolbox::file_status(file);
    const sysio::ErrorOr<struct stat> named = toolbox::path_status(path.c_str());
    return held.ok() && named.ok() && held.value.st_dev == named.value.st_dev &&
           held.value.st_ino == named.value.st_ino;
}

// The parent may not be written: a lock file cannot be made there.
bool parent_refused(const sysio::Error& error) {
    return error.number == EACCES || error.number == EPERM || error.number == EROFS;
}

}  // namespace

std::string OutputPlace::path() const { return name.empty() ? "/" : join(parent, name); }

std::string OutputPlace::lock_path() const {
    return join(parent, "." + name + std::string(lock_suffix));
}

std::string OutputPlace::inner_lock_path() const { return join(path(), std::string(lock_suffix)); }

OutputLock::~OutputLock() {
    if (!file_) return;
    // Removed while still held, so that no run waits on a file that no one
    // will unlock; a lock file that will not go is taken over by the next run.
    (void)toolbox::remove_file(lock_path_.c_str());
    if (keep_directories_) return;
    for (auto dir = created_dirs_.rbegin(); dir != created_dirs_.rend(); ++dir) {
        (void)toolbox::remove_directory(dir->c_str());  // not empty: not only ours
    }
}

toolbox::Result<void> OutputLock::take(const std::string& outdir, LockWait wait, LockPlace where,
                                       const std::function<void()>& waiting) {
    bool said = false;
    for (;;) {
        // Again after each wait: the run waited for may have removed the
        // directories it made.
        toolbox::Result<OutputPlace> place = locate(outdir, created_dirs_);
        if (!place) return toolbox::failure(std::move(place).error());
        place_ = std::move(*place);
        lock_path_ = place_.lock_path();
        sysio::ErrorOr<sysio::Fd> file = toolbox::open_lock_file(lock_path_.c_str());
        if (!file.ok() && where == LockPlace::beside_or_inside && parent_refused(file.error)) {
            // Every run of this user meets the same refusal, and so the
            // same lock inside.
            if (toolbox::Result<void> made = make_directories(place_.path(), created_dirs_); !made)
                return made;
            lock_path_ = place_.inner_lock_path();
            file = toolbox::open_lock_file(lock_path_.c_str());
        }
        if (!file.ok() && file.error.number == ENOENT) continue;  // its directory just went
        if (!file.ok()) return system_error("open the lock file", lock_path_, file.error);
        sysio::ErrorOr<bool> held = toolbox::lock_exclusively(file.value, false);
        if (held.ok() && !held.value) {
            if (wait == LockWait::refuse)
                return toolbox::failure("another run is writing to " + printable(outdir));
            if (!said) waiting();
            said = true;
            held = toolbox::lock_exclusively(file.value, true);
        }
        if (!held.ok()) return system_error("lock", lock_path_, held.error);
        if (still_named(file.value, lock_path_)) {
            file_ = std::move(file.value);
            return {};
        }
    }
}

}  // namespace fixturegen
