// The directory of a synthetic set, replaced whole. The set (its target
// directories and its manifest) is written into a new directory beside the
// output directory, `<name>.fixturegen-<pid>-XXXXXX`, which then takes the
// output directory's place in one rename: exchanged with the old set, which
// is removed after, or, the first time, renamed into place. A run killed at
// any point leaves the old set or the new one, whole, and a directory that
// the next run removes as a stale temporary.
#pragma once

#include <string>

#include "fixturegen/output_lock.h"
#include "toolbox/result.h"

namespace fixturegen {

// How many threads write a set, or remove one: beyond four, the file
// system's work on the one directory of each target, not the encoding, sets
// the pace.
unsigned set_threads();

class SetDirectory {
public:
    SetDirectory() = default;
    SetDirectory(const SetDirectory&) = delete;
    SetDirectory& operator=(const SetDirectory&) = delete;
    // Removes the new directory, unless it is in place.
    ~SetDirectory();

    // Removes the set directories of dead runs beside `place`, checks that
    // what is at `place` (if anything) is a set that may be replaced, and
    // makes the new directory. The caller holds the place's lock.
    toolbox::Result<void> create(const OutputPlace& place, std::string shown_name);

    // Where the new set is written.
    const std::string& path() const { return path_; }

    // Puts the new set in the place of the old, then removes the old one.
    toolbox::Result<void> put_in_place();
    // Whether the new set is in place, even if the old one could not be
    // removed.
    bool in_place() const { return placed_; }

private:
    std::string path_;
    std::string place_;
    std::string shown_name_;
    bool replaces_ = false;  // an old set is there
    bool placed_ = false;
};

}  // namespace fixturegen
