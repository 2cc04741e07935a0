// Random modules with a known dependency pattern, for scale runs and fuzz
// seeds. Module i is `mod<i>`; it exports 0 to 2 variables `x<i>_<k>`, and
// needs 1 to 4 variables: exports of other modules (met needs) or names
// `u<r>` that no module exports (unmet needs, shared between modules).
// The same count and seed give the same modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixturegen/module.h"

namespace fixturegen {

Module synthetic_module(std::uint64_t count, std::uint64_t seed, std::uint64_t index,
                        const std::vector<const Target*>& targets);

// The manifest line of a module: name, needs in symbol-table order and
// exports, separated by tabs; names in a list by commas, an empty list "-".
std::string manifest_line(const Module& module);

inline constexpr std::string_view manifest_header = "# module\tneeds\texports\n";

}  // namespace fixturegen
