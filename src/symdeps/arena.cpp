#include "symdeps/arena.h"

#include <algorithm>

namespace symdeps {
namespace {

// Blocks grow from the first size to the largest, so that an arena that
// keeps a few objects stays small and one that keeps many allocates rarely.
constexpr std::size_t first_block = 16 << 10;
constexpr std::size_t largest_block = 1 << 20;

}  // namespace

std::string_view Arena::join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    if (size == 0) return {};
    char* const start = static_cast<char*>(allocate(size, 1));
    char* at = start;
    for (const std::string_view piece : pieces) at = std::copy(piece.begin(), piece.end(), at);
    return {start, size};
}

void* Arena::next_block(std::size_t size) {
    // An arena handed the room of another grows on from that one's blocks.
    const std::size_t grown = room_ == 0 ? first_block : std::min(2 * room_, largest_block);
    // new[] aligns every block for any type, so a piece at its start is aligned.
    const std::size_t room = std::max(grown, size);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(room));
    block_ = blocks_.back().get();
    room_ = room;
    used_ = size;
    return block_;
}

}  // namespace symdeps
