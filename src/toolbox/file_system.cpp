#include "toolbox/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace toolbox {

namespace {

int result(int status) { return status == 0 ? 0 : errno; }

}  // namespace

int path_status(const char* path, struct stat& out) { return result(::stat(path, &out)); }

int make_directory(const char* path) { return result(::mkdir(path, 0777)); }

int remove_directory(const char* path) { return result(::rmdir(path)); }

int rename_file(const char* from, const char* to) { return result(::rename(from, to)); }

int remove_file(const char* path) { return result(::unlink(path)); }

int create_unique_file(char* name_template, mode_t mode, sysio::Fd& out) {
    const int fd = ::mkostemp(name_template, O_CLOEXEC);
    if (fd < 0) return errno;
    out = sysio::Fd(fd);
    // mkostemp makes the file private (0600).
    return result(::fchmod(fd, mode));
}

DirectoryListing::~DirectoryListing() {
    // Only read from: nothing is lost if closedir fails.
    if (dir_) (void)::closedir(dir_);
}

int DirectoryListing::open(const char* path) {
    dir_ = ::opendir(path);
    return dir_ ? 0 : errno;
}

int DirectoryListing::next(const char*& name) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            name = nullptr;
            return errno;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            name = entry->d_name;
            return 0;
        }
    }
}

}  // namespace toolbox
