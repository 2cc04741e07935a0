// Files on disk: reading a source whole, and writing an output so that it
// appears complete or not at all.
#pragma once

#include <optional>
#include <string>

namespace fixturegen {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    bool close();  // false, with errno set, if close fails

private:
    int fd_;
};

// A temporary file beside `path` that becomes `path` on commit() and is
// removed if it is never committed, so a failed write leaves nothing.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    bool opened() const { return open_error_.empty(); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Closes the file and renames it into place; on failure the message
    // names the step, the file and the system's error text.
    std::optional<std::string> commit();
    // Why the temporary file could not be opened, if it could not.
    const std::string& open_error() const { return open_error_; }

private:
    std::string path_;
    std::string temp_path_;
    UniqueFd fd_;
    std::string open_error_;
    bool committed_ = false;
};

// The whole file, or nothing and `error` set.
std::optional<std::string> read_file(const std::string& path, std::string& error);

// Creates `dir` and its missing parents.
std::optional<std::string> make_directories(const std::string& dir);

}  // namespace fixturegen
