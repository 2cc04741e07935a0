// Memory for what the reader keeps of an object once the buffer it was read
// into is reused: names, the tables of them, the object's piece of the
// report. Pieces are carved one after the other out of large blocks and are
// all handed back together, so keeping 100,000 objects costs a few hundred
// allocations, not one per name.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace symdeps {

class Arena {
public:
    // A copy of `text` that lives as long as the arena.
    std::string_view copy(std::string_view text) {
        if (text.empty()) return {};
        char* at = static_cast<char*>(allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

    // Takes over the blocks of `other`, whose pieces then live as long as
    // this arena; `other` is left empty.
    void adopt(Arena&& other) {
        for (std::unique_ptr<std::byte[]>& block : other.blocks_)
            blocks_.push_back(std::move(block));
        other.blocks_.clear();
        other.block_ = nullptr;
        other.used_ = other.room_ = 0;
    }

    // Lets `next`, an arena with no blocks yet, carve its pieces from the
    // room left in this one's last block, which this one keeps and no
    // longer carves from. The arenas of one thread's runs of files then
    // fill their blocks one after the other, and the pages a run touches
    // are the ones it fills, not the start of a fresh block of its own.
    // Both arenas must live as long as any piece of either.
    void hand_over(Arena& next) {
        next.block_ = block_;
        next.used_ = used_;
        next.room_ = room_;
        block_ = nullptr;
        used_ = room_ = 0;
    }

    // The pieces one after the other, as one string.
    std::string_view join(std::initializer_list<std::string_view> pieces);

    // A copy of `items`. The arena runs no destructors, so it keeps only
    // types that need none.
    template <typename T>
    std::span<const T> copy(std::span<const T> items) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (items.empty()) return {};
        T* at = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
        std::memcpy(static_cast<void*>(at), items.data(), items.size_bytes());
        return {at, items.size()};
    }

private:
    void* allocate(std::size_t size, std::size_t alignment) {
        const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
        if (start > room_ || size > room_ - start) return next_block(size);
        used_ = start + size;
        return block_ + start;
    }

    // Starts a block with the piece of `size` bytes at its start.
    void* next_block(std::size_t size);

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* block_ = nullptr;
    std::size_t used_ = 0, room_ = 0;
};

}  // namespace symdeps
