// Names in the file system: the status of a path, directories made, listed
// and removed, files renamed and removed, new files with unique names. Every
// call returns 0 or the errno value of the call that failed, saved at once.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "toolbox/files.h"

namespace toolbox {

int path_status(const char* path, struct stat& out);
int make_directory(const char* path);  // mode 0777 before the umask
int remove_directory(const char* path);
int rename_file(const char* from, const char* to);
int remove_file(const char* path);

// Creates a new file, open for writing, whose name completes `name_template`
// (its last six characters XXXXXX), with `mode`.
int create_unique_file(char* name_template, mode_t mode, sysio::Fd& out);

// The entries of one directory, "." and ".." left out.
class DirectoryListing {
public:
    DirectoryListing() = default;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    int open(const char* path);
    // The next entry's name in `name`, valid until the next call, or null at
    // the end.
    int next(const char*& name);

private:
    DIR* dir_ = nullptr;
};

}  // namespace toolbox
