// Names in the file system: the status of a path, directories made, listed
// and removed, files renamed and removed, new files with unique names. Each
// call gives the Error of the system call that failed, its errno saved at
// once, or what it made.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "sysio/error.h"
#include "sysio/fd.h"

namespace toolbox {

[[nodiscard]] sysio::ErrorOr<struct stat> path_status(const char* path);
[[nodiscard]] sysio::Error make_directory(const char* path);  // mode 0777 before the umask
[[nodiscard]] sysio::Error remove_directory(const char* path);
[[nodiscard]] sysio::Error rename_file(const char* from, const char* to);
[[nodiscard]] sysio::Error remove_file(const char* path);

// Creates a new file, open for writing, whose name completes `name_template`
// (its last six characters XXXXXX), with `mode`. A file made but not given
// its mode is removed again.
[[nodiscard]] sysio::ErrorOr<sysio::Fd> create_unique_file(char* name_template, mode_t mode);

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
