// Numbers distinct names 0, 1, 2... in the order in which they are first
// given: the dependency table's rows, found by a hash of the name alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace symdeps {

class NameNumbers {
public:
    // Room for up to `most` distinct names; the names must outlive this.
    explicit NameNumbers(std::size_t most);

    // The number of `name`: a new one when it was not seen before.
    std::uint32_t number(std::string_view name);

    // The names by number.
    std::span<const std::string_view> names() const { return names_; }

private:
    struct Slot {
        std::uint32_t hash = 0;  // the low bits of the name's, to pass over most others at once
        std::uint32_t number = no_number;
    };
    static constexpr std::uint32_t no_number = UINT32_MAX;

    std::vector<Slot> slots_;  // open addressing, never full
    std::size_t mask_;
    std::vector<std::string_view> names_;
};

}  // namespace symdeps
