// Bounds-checked, byte-order-aware reads from an in-memory ELF image of one
// class: fields are read by their place in elf_layout.h, words at the class's
// width.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "symdeps/elf_layout.h"

namespace symdeps {

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// written so that offset + length cannot overflow.
constexpr bool range_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A view of untrusted bytes. The parser checks every range before it reads,
// so a read outside the view is a bug in the parser, not bad input: it stops
// the process at once instead of reading memory that is not the file's.
class ByteView {
public:
    ByteView(std::span<const std::byte> bytes, bool big_endian, const ElfLayout& layout)
        : bytes_(bytes), big_(big_endian), layout_(&layout) {}

    const ElfLayout& layout() const { return *layout_; }
    std::uint64_t size() const { return bytes_.size(); }
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return range_fits(offset, length, bytes_.size());
    }

    std::uint8_t u8(std::uint64_t offset) const {
        return static_cast<std::uint8_t>(unsigned_at(offset, 1));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(unsigned_at(offset, 4));
    }
    // An address, offset or size: 4 bytes in ELFCLASS32, 8 in ELFCLASS64.
    std::uint64_t word(std::uint64_t offset) const { return unsigned_at(offset, layout_->word); }
    // A field of the structure that starts at `base`.
    std::uint64_t field(std::uint64_t base, Field f) const {
        return unsigned_at(base + f.offset, f.width);
    }
    std::uint64_t operator[](Field f) const { return field(0, f); }

    ByteView sub(std::uint64_t offset, std::uint64_t length) const {
        require(offset, length);
        return ByteView(bytes_.subspan(offset, length), big_, *layout_);
    }

    std::string_view chars(std::uint64_t offset, std::uint64_t length) const {
        require(offset, length);
        return {reinterpret_cast<const char*>(bytes_.data()) + offset, length};
    }

private:
    void require(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) std::abort();
    }

    std::uint64_t unsigned_at(std::uint64_t offset, unsigned width) const {
        require(offset, width);
        const std::byte* at = bytes_.data() + offset;
        switch (width) {
            case 1:
                return std::to_integer<std::uint8_t>(*at);
            case 2:
                return in_order<std::uint16_t>(at);
            case 4:
                return in_order<std::uint32_t>(at);
            case 8:
                return in_order<std::uint64_t>(at);
            default:
                std::abort();  // no ELF field has another width
        }
    }

    template <typename Unsigned>
    Unsigned in_order(const std::byte* at) const {
        Unsigned value;
        std::memcpy(&value, at, sizeof value);
        const bool host_big = std::endian::native == std::endian::big;
        if (big_ == host_big) return value;
        if constexpr (sizeof value == 2) return __builtin_bswap16(value);
        if constexpr (sizeof value == 4) return __builtin_bswap32(value);
        if constexpr (sizeof value == 8) return __builtin_bswap64(value);
    }

    std::span<const std::byte> bytes_;
    bool big_;
    const ElfLayout* layout_;
};

}  // namespace symdeps
