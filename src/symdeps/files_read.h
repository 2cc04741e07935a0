// What a run of input files gave: their objects, or archives' member
// objects, and what of them could not be read, in the files' order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "symdeps/arena.h"
#include "symdeps/buffer.h"
#include "symdeps/object.h"
#include "symdeps/parallel.h"
#include "symdeps/reported_error.h"

namespace symdeps {

// The threads read their runs into results that lie side by side, each
// writing its own at every object it adds.
struct alignas(written_apart) FilesRead {
    std::vector<ObjectInfo> objects;  // their names and tables in `arena`
    // Lists of objects taken over whole from the threads that read a large
    // archive's members, each standing before `objects[before]`: they are
    // put together with all the others once (AllObjects), not copied into
    // `objects` first, which would touch as much fresh memory again.
    struct Taken {
        std::size_t before;
        std::vector<ObjectInfo> objects;
    };
    std::vector<Taken> taken;
    std::vector<ReportedError> errors;
    Arena arena;

    // Where one file's objects and errors begin, so that a file refused as a
    // whole can take back what it had added.
    struct Mark {
        std::size_t objects, taken, errors;
    };
    Mark mark() const { return {objects.size(), taken.size(), errors.size()}; }
    // Drops what was added since `mark` and adds `error` in its place.
    void refuse_since(Mark mark, ReportedError error);
    // The objects in order, as the stretches that lie together.
    std::vector<std::span<const ObjectInfo>> stretches() const;
};

// The objects of runs of files, one after the other in the runs' order, in
// memory of their own: copied on up to `jobs` threads, each copying (and
// so first touching) its own stretch, not by one thread after the reading.
// Each run's own list of them is handed back once copied, so that the
// memory of the steps after the reading is mostly memory the process has
// touched already (a fresh page costs more than the copying of its bytes).
// A single run's list is taken over as it is, with no copy.
class AllObjects {
public:
    AllObjects(std::span<FilesRead> runs, unsigned jobs);
    std::span<const ObjectInfo> view() const {
        return objects_.empty() ? std::span<const ObjectInfo>(taken_) : objects_;
    }
    // False when no object has a warning, as the copying found; a list
    // taken over as it is was not looked through.
    bool may_warn() const { return may_warn_; }

private:
    Buffer<ObjectInfo> objects_;
    std::vector<ObjectInfo> taken_;
    bool may_warn_ = true;
};

// Reads `bytes` as the object of `module`, found at `path` (a file, or
// ARCHIVE(MEMBER)), and adds it or its error to `result`. Both names are
// copied to the result's arena. Gives the object added, or null after an
// error.
ObjectInfo* add_object(std::span<const std::byte> bytes, std::string_view path,
                       std::string_view module, FilesRead& result);

}  // namespace symdeps
