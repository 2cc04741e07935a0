/*
 * Wraps the system calls that work on names, so that a failure comes back as the call's name and
 * its errno. The calls that only succeed or fail share one helper, while the others build their
 * Error on the spot. A directory is listed by an open followed by repeated calls of next, with the
 * stream held in the object and closed by its destructor.
 */
#include "toolbox/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace toolbox {

namespace {

// The callers write the system call as the argument, so it has run before the body starts and
// errno is still its own.
sysio::Error result(const char* call, int status) {
    if (status == 0) return {};
    return {call, errno};
}

}  // namespace

sysio::ErrorOr<struct stat> path_status(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return sysio::Error{"stat", errno};
    return status;
}

sysio::Error make_directory(const char* path) { return result("mkdir", ::mkdir(path, 0777)); }

sysio::Error remove_directory(const char* path) { return result("rmdir", ::rmdir(path)); }

sysio::Error rename_file(const char* from, const char* to) {
    return result("rename", ::rename(from, to));
}

sysio::Error remove_file(const char* path) { return result("unlink", ::unlink(path)); }

// mkostemp writes the chosen name over the X's in place, so the array must be writable, and the
// caller finds the file's name there.
sysio::ErrorOr<sysio::Fd> create_unique_file(char* name_template, mode_t mode) {
    sysio::Fd file(::mkostemp(name_template, O_CLOEXEC));
    if (!file) return sysio::Error{"mkostemp", errno};
    // mkostemp makes the file private (0600).
    if (::fchmod(file.get(), mode) != 0) {
        // Built before unlink, which may change errno.
        const sysio::Error failed{"fchmod", errno};
        // The chmod's failure is what counts; the name is ours alone.
        (void)::unlink(name_template);
        return failed;
    }
    return file;
}

DirectoryListing::~DirectoryListing() {
    // Only read from: nothing is lost if closedir fails.
    if (dir_) (void)::closedir(dir_);
}

sysio::Error DirectoryListing::open(const char* path) {
    dir_ = ::opendir(path);
    if (!dir_) return {"opendir", errno};
    return {};
}

sysio::ErrorOr<const char*> DirectoryListing::next() {
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call keeps an old value from looking like a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            if (errno != 0) return sysio::Error{"readdir", errno};
            return nullptr;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return entry->d_name;
    }
}

}  // namespace toolbox
