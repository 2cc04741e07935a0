// The bytes of values and arrays of elements, in memory order or element by
// element reversed, for building and checking what travels on the stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a value as this machine holds it in memory.
template <typename T>
Bytes native_bytes(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return Bytes(p, p + sizeof value);
}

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

// The array as it goes on the wire: in memory order, or each element
// reversed when the ends swap bytes.
template <typename T>
Bytes wire_bytes(const std::vector<T>& values, bool reversed) {
    return reversed ? reversed_elements(values) : memory_of(values);
}

}  // namespace test_support
