// Appending fixed-width integers to a byte buffer in a chosen byte order,
// for the contents libelf passes through unconverted: code, unwind data
// and export records.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fixturegen {

using Bytes = std::vector<unsigned char>;

enum class ByteOrder { little, big };

inline void put_uint(Bytes& out, std::uint64_t value, unsigned width, ByteOrder order) {
    for (unsigned i = 0; i < width; ++i) {
        unsigned shift = order == ByteOrder::little ? 8 * i : 8 * (width - 1 - i);
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

inline void put_bytes(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace fixturegen
