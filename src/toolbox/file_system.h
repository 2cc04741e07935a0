// Names in the file system: the status of a path, directories made, listed
// and removed, files renamed, exchanged and removed, new files with unique
// names, whole trees removed, and the advisory locks of lock files. Each
// call gives the Error of the system call that failed, its errno saved at
// once, or what it made.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "sysio/error.h"
#include "sysio/fd.h"

namespace toolbox {

[[nodiscard]] sysio::ErrorOr<struct stat> path_status(const char* path);
[[nodiscard]] sysio::Error make_directory(const char* path);  // mode 0777 before the umask
[[nodiscard]] sysio::Error remove_directory(const char* path);
[[nodiscard]] sysio::Error rename_file(const char* from, const char* to);
[[nodiscard]] sysio::Error remove_file(const char* path);
// Gives `from` the name `to` only if `to` does not exist (EEXIST if it does).
[[nodiscard]] sysio::Error rename_no_replace(const char* from, const char* to);
// Swaps the two names at once: each then names what the other named. Both
// must exist, on one file system.
[[nodiscard]] sysio::Error exchange_names(const char* a, const char* b);
// Removes `path` and, if it is a directory, everything below it. A path that
// does not exist is no error.
[[nodiscard]] sysio::Error remove_tree(const char* path);

// The absolute name of `path`, every symbolic link, `.` and `..` resolved.
[[nodiscard]] sysio::ErrorOr<std::string> real_path(const char* path);

// Creates a new file, open for writing, whose name completes `name_template`
// (its last six characters XXXXXX), with `mode`. A file made but not given
// its mode is removed again.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> create_unique_file(char* name_template, mode_t mode);
// Creates `path`, which must not exist yet, open for writing, with `mode`
// before the umask.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> create_new_file(const char* path, mode_t mode);
// Creates a new directory whose name completes `name_template` (its last six
// characters XXXXXX), as mkdir would make it: mode 0777 before the umask.
[[nodiscard]] sysio::Error make_unique_directory(char* name_template);

// Opens `path` for the lock of whatever it stands for, creating it (mode
// 0666 before the umask) if it does not exist.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> open_lock_file(const char* path);
// Takes the exclusive lock (flock) of `file`: true once held. With `wait`
// false it does not wait for another holder, and is false while there is one.
[[nodiscard]] sysio::ErrorOr<bool> lock_exclusively(const sysio::Fd& file, bool wait);

// The entries of one directory, "." and ".." left out.
class DirectoryListing {
public:
    DirectoryListing() = default;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    [[nodiscard]] sysio::Error open(const char* path);
    // The next entry's name, valid until the next call, or null at the end.
    [[nodiscard]] sysio::ErrorOr<const char*> next();

private:
    DIR* dir_ = nullptr;
};

}  // namespace toolbox
