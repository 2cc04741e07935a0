// The areas a round's two paths are kept in, which belong to an event loop
// rather than to its connections: a connection holds one only while a
// round is under way, so an idle connection holds none.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace relay {

// A JSON line carries a path up to the longest a file name can be; beyond,
// it is marked cut. Either way a connection keeps only this much.
inline constexpr std::size_t kept_path_bytes = 4096;

class PathPool {
public:
    struct Area {
        std::array<unsigned char, kept_path_bytes> paths[2];
    };

    PathPool() { free_.reserve(most_kept); }

    // An area to keep a round's paths in: one given back earlier, or a new one.
    Area* take();
    void give_back(Area* area);

private:
    // Areas given back beyond this many are freed, so that a burst of
    // trickling rounds leaves no memory held once it is over.
    static constexpr std::size_t most_kept = 64;
    std::vector<std::unique_ptr<Area>> free_;
};

}  // namespace relay
