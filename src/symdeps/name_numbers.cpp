#include "symdeps/name_numbers.h"

#include <bit>
#include <functional>
#include <stdexcept>

namespace symdeps {

NameNumbers::NameNumbers(std::size_t most) {
    if (most >= no_number)
        throw std::length_error("more than 4294967294 symbols in one target set");
    // Three quarters full at the most, and less the more names repeat: the
    // table stays small enough to stay in the cache.
    slots_.resize(std::bit_ceil(most + most / 3 + 2));
    mask_ = slots_.size() - 1;
    names_.reserve(most);
}

std::uint32_t NameNumbers::number(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        Slot& slot = slots_[i];
        if (slot.number == no_number) {
            slot = {tag, static_cast<std::uint32_t>(names_.size())};
            names_.push_back(name);
            return slot.number;
        }
        if (slot.hash == tag && names_[slot.number] == name) return slot.number;
    }
}

}  // namespace symdeps
