// Files on disk: reading a source whole, and writing a run's outputs so
// that they appear all together or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sysio/error.h"
#include "toolbox/result.h"

namespace fixturegen {

// "cannot <action> <path>: <error text>".
toolbox::Failure system_error(const std::string& action, const std::string& path,
                              const sysio::Error& error);

// The whole file, or why it could not be read.
toolbox::Result<std::string> read_file(const std::string& path);

// Makes `dir` and its missing ancestors, outermost first, and adds those it
// made to `created`. One that a concurrent run makes first is not added.
toolbox::Result<void> make_directories(const std::string& dir, std::vector<std::string>& created);

// The name of a new temporary for `path`, `<path>.fixturegen-<pid>-XXXXXX`,
// for mkstemp and its kin to complete.
std::string temporary_name(const std::string& path);

// Removes the temporaries in `dir` whose runs are gone, of every final name
// or, unless it is empty, of `final_name` alone: files, or the directories
// of synthetic sets.
toolbox::Result<void> remove_stale_temporaries(const std::string& dir, std::string_view final_name);

// Creates `path`, which must not exist, and lets `fill` write it through the
// descriptor. A file that is not complete stays: it is in a directory that
// the run removes whole when it fails.
toolbox::Result<void> write_new_file(const std::string& path,
                                     const std::function<toolbox::Result<void>(int fd)>& fill);

// A run's output files. Each is written under a temporary name beside its
// final path, `<path>.fixturegen-<pid>-XXXXXX`, and commit() renames them
// all into place once every one is complete. A batch that is never
// committed removes its temporaries and the directories it created, so a
// failed run leaves the output directory as it found it. A run killed
// before it could clean up leaves temporaries that the next run writing to
// the same directory removes, once their process is gone.
class OutputBatch {
public:
    OutputBatch() = default;
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
    ~OutputBatch();

    // Creates `dir` and its missing parents, and removes the temporaries
    // that runs no longer alive left in it.
    toolbox::Result<void> prepare_directory(const std::string& dir);

    // Opens a temporary for `path` and lets `fill` write it through the
    // descriptor. Safe to call from several threads at once.
    toolbox::Result<void> write(const std::string& path,
                                const std::function<toolbox::Result<void>(int fd)>& fill);

    // Renames every written file into place.
    toolbox::Result<void> commit();

private:
    struct Written {
        std::string temporary, path;
    };

    std::mutex lock_;
    std::vector<Written> written_;
    std::vector<std::string> created_dirs_;  // parents first
    bool committed_ = false;
};

// Writes all of `size` bytes to `fd`, following up short writes; `path`
// names the file in the message.
toolbox::Result<void> write_all(int fd, const void* data, std::size_t size,
                                const std::string& path);

}  // namespace fixturegen
