/*
 * Keeps one table of pointers to the target records, from which the full span, the lookup by name
 * and the joined list of names are all served in table order.
 */
#include "fixturegen/target.h"

#include <array>

namespace fixturegen {

// Each defined in its own file.
extern const Target ppc32, x86_64, arm32, aarch64;

namespace {

constexpr std::array<const Target*, 4> targets{&ppc32, &x86_64, &arm32, &aarch64};

}  // namespace

std::span<const Target* const> all_targets() { return targets; }

// Matches the whole name exactly; the result is null when no record has it.
const Target* find_target(std::string_view name) {
    for (const Target* target : targets) {
        if (target->name == name) return target;
    }
    return nullptr;
}

std::string target_names(std::string_view separator, std::string_view last_separator) {
    std::string names;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) names += i + 1 == targets.size() ? last_separator : separator;
        names += targets[i]->name;
    }
    return names;
}

}  // namespace fixturegen
