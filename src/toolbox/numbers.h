// Numbers given on a command line.
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace toolbox {

// The ends of a type's numbers: for a floating type its infinities, which a
// command line may give as "inf" and "-inf".
template <typename T>
constexpr T least_number() {
    if constexpr (std::numeric_limits<T>::has_infinity) return -std::numeric_limits<T>::infinity();
    return std::numeric_limits<T>::lowest();
}

template <typename T>
constexpr T most_number() {
    if constexpr (std::numeric_limits<T>::has_infinity) return std::numeric_limits<T>::infinity();
    return std::numeric_limits<T>::max();
}

// `text` as a number of type T from `least` to `most`, or nothing when it is
// no such number: the whole text, decimal, without blanks, a sign only on a
// signed type (a minus alone, as from_chars takes it). A floating type takes
// what from_chars' general format does, "1.5", "-2e3", "inf" among them
// ("nan" too, which no range keeps out).
template <typename T>
std::optional<T> parse_number(std::string_view text, T least = least_number<T>(),
                              T most = most_number<T>()) {
    T value{};
    const char* end = text.data() + text.size();
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(text.data(), end, value, std::chars_format::general);
    } else {
        result = std::from_chars(text.data(), end, value);
    }
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if (value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace toolbox
