// One run at a time per output directory. A run takes the lock of its
// output directory before it writes anything there, and holds it until it
// is done. The lock is a file beside the directory, not in it, since a
// synthetic run replaces the directory whole: `<parent>/.<name>.fixturegen-lock`,
// where parent and name are those of the directory's real path, so every
// spelling of one directory has the one lock. A run that only adds files
// to the directory may lock it from inside, `<dir>/.fixturegen-lock`, when
// the parent may not be written (as `/home` for a user's home directory).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sysio/fd.h"
#include "toolbox/result.h"

namespace fixturegen {

// An output directory by its real place: the directory it is in, and its
// own name there.
struct OutputPlace {
    std::string parent;  // absolute, with every symbolic link resolved
    std::string name;    // empty for the root directory

    std::string path() const;
    std::string lock_path() const;
    // The lock file inside the directory, where the parent will not take it.
    std::string inner_lock_path() const;
};

// What a run does while another holds the lock.
enum class LockWait { wait, refuse };

// Where the lock file may be: beside the directory only (a run that
// replaces the directory), or inside it when the parent will not take it.
enum class LockPlace { beside, beside_or_inside };

// The lock of one output directory, held from take() to the end of the
// object's life; then the lock file is removed, and with it the directories
// made to hold it unless keep_directories() was called. A run that is
// killed leaves its lock file, unlocked, for the next run to take over.
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock();

    // Finds the real place of `outdir`, making its missing ancestors (not
    // `outdir` itself), and takes its lock. While another run holds it, the
    // run calls `waiting` once and waits for it, or with LockWait::refuse
    // stops with a message.
    toolbox::Result<void> take(const std::string& outdir, LockWait wait, LockPlace where,
                               const std::function<void()>& waiting);

    const OutputPlace& place() const { return place_; }

    // The run's output is in place: the directories made for it stay.
    void keep_directories() { keep_directories_ = true; }

private:
    OutputPlace place_;
    std::string lock_path_;
    sysio::Fd file_;
    std::vector<std::string> created_dirs_;  // parents first
    bool keep_directories_ = false;
};

}  // namespace fixturegen
