/*
 * Wraps file system calls so that each failure comes back as an Error holding the call's name and
 * its errno. Calls that return only a status go through result; those that make a descriptor hand
 * it over in an Fd, which owns it. Two functions complete a name template in the caller's own
 * buffer, and DirectoryListing keeps a directory stream open from open until its destructor.
 */
#include "toolbox/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

namespace toolbox {

namespace {

// The system call is the argument, so it has finished before errno is read here, with no other
// call between to change it.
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

sysio::Error rename_no_replace(const char* from, const char* to) {
    // AT_FDCWD makes relative names start at the working directory, as with plain rename.
    return result("renameat2", ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

sysio::Error exchange_names(const char* a, const char* b) {
    return result("renameat2", ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}

sysio::Error remove_tree(const char* path) {
    std::error_code error;
    // The overload taking an error_code reports a file system failure through it instead of
    // throwing.
    std::filesystem::remove_all(path, error);
    if (error) return {"remove_all", error.value()};
    return {};
}

sysio::ErrorOr<std::string> real_path(const char* path) {
    // Given a null buffer, realpath allocates the result with malloc, so it is released with free
    // once the string has copied it.
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path, nullptr), ::free);
    if (!resolved) return sysio::Error{"realpath", errno};
    return std::string(resolved.get());
}

sysio::ErrorOr<sysio::Fd> create_unique_file(char* name_template, mode_t mode) {
    // mkostemp writes the chosen name over the XXXXXX, so the template must be writable, and the
    // caller finds the new file's name there.
    sysio::Fd file(::mkostemp(name_template, O_CLOEXEC));
    if (!file) return sysio::Error{"mkostemp", errno};
    // mkostemp makes the file private (0600).
    if (::fchmod(file.get(), mode) != 0) {
        // Saved before unlink, which may change errno.
        const sysio::Error failed{"fchmod", errno};
        // The chmod's failure is what counts; the name is ours alone.
        (void)::unlink(name_template);
        return failed;
    }
    return file;
}

sysio::ErrorOr<sysio::Fd> create_new_file(const char* path, mode_t mode) {
    // O_EXCL makes the check and the creation one step: of two processes creating the same path,
    // one gets EEXIST.
    sysio::Fd file(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file) return sysio::Error{"open", errno};
    return file;
}

sysio::Error make_unique_directory(char* name_template) {
    // Not mkdtemp: it makes the directory private (0700), and the umask that
    // a plain mkdir honours can only be read by setting it.
    constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t length = std::strlen(name_template);
    // The length is tested first, so that stepping back six characters stays inside the string.
    if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0)
        return {"mkdir", EINVAL};
    std::random_device random;
    // Each attempt redraws all six characters, from 62 to the power 6, about 57 billion, names.
    // Only a name already taken is worth another try; other errors end the loop at once. After a
    // failure here the template holds the last name tried, no longer XXXXXX.
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i)
            name_template[i] = letters[random() % letters.size()];
        if (::mkdir(name_template, 0777) == 0) return {};
        if (errno != EEXIST) return {"mkdir", errno};
    }
    return {"mkdir", EEXIST};
}

sysio::ErrorOr<sysio::Fd> open_lock_file(const char* path) {
    // Without O_EXCL or O_TRUNC an existing file is opened as it is, so every process that names
    // this path locks the same file.
    sysio::Fd file(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file) return sysio::Error{"open", errno};
    return file;
}

sysio::ErrorOr<bool> lock_exclusively(const sysio::Fd& file, bool wait) {
    for (;;) {
        // The lock belongs to the open file, not to this call: it lasts until it is unlocked or
        // the last descriptor for that opening is closed, so the caller must keep `file`.
        if (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) return false;
        return sysio::Error{"flock", errno};
    }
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

// Call it only after open has succeeded, since readdir needs a valid stream.
sysio::ErrorOr<const char*> DirectoryListing::next() {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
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
