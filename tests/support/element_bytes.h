// The bytes of arrays of elements, in memory order or element by element
// reversed, for building and checking what travels on the stream.
#pragma once

#include "support/test_peer.h"

#include <algorithm>
#include <vector>

namespace test_support {

// The array's bytes as this machine holds them.
template <typename T>
Bytes memory_of(const std::vector<T>& values) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    return Bytes(p, p + values.size() * sizeof(T));
}

// Each element's bytes last byte first; the elements keep their order.
template <typename T>
Bytes reversed_elements(const std::vector<T>& values) {
    Bytes bytes;
    for (const T& v : values) {
        Bytes one = native_bytes(v);
        std::reverse(one.begin(), one.end());
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

}  // namespace test_support
