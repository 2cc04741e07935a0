// Private read-only mappings of files that survive the file being cut short.
//
// A read of a mapped page past the file's end raises SIGBUS, which would end
// the process when another one truncates the file while it is being read.
// A mapping made here is watched instead: a read of a page that is gone gets
// a page of zeros, and the mapping records that it was cut short, so that
// its reader, once done with the bytes, throws away what it made of them.
//
// The watched mappings are the process's, not a thread's: any thread may
// read one, move it or destroy it, and a fault is recognised whichever
// thread took it. Only a memory fault (BUS_ADRERR) inside a watched mapping
// is the guard's; every other SIGBUS, a real fault elsewhere or one sent by
// a process, goes to the action the guard replaced, which for the default
// ends the process at once.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"

#include <cstddef>

namespace toolbox {

// How many mappings the process may watch at once.
inline constexpr int most_watched_mappings = 4096;

class Mapping {
public:
    Mapping() = default;
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    const void* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Whether a read found part of the file gone since it was mapped.
    bool cut_short() const;

    friend sysio::ErrorOr<Mapping> map_for_reading(const sysio::Fd& file, std::size_t size);

private:
    void release();

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int watch_ = -1;  // its place among the process's watched mappings
};

// Maps the file's first `size` bytes. Only the pages that are read are ever
// loaded. No bytes make an empty mapping. With most_watched_mappings watched
// already, the mapping is refused: an Error of the call "map_for_reading"
// with EMFILE, and nothing mapped.
[[nodiscard]] sysio::ErrorOr<Mapping> map_for_reading(const sysio::Fd& file, std::size_t size);

}  // namespace toolbox
