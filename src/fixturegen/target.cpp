#include "target.h"

#include <array>

namespace fixturegen {

namespace {

struct TargetEntry {
    TargetName name;
    ObjectPlan (*build)(const Module&);
};

// The record's name field is 64 bytes less the pointer-wide address slot.
constexpr std::array targets{
    TargetEntry{{TargetId::ppc32, "ppc32", 60}, build_ppc32},
    TargetEntry{{TargetId::x86_64, "x86_64", 56}, build_x86_64},
};

const TargetEntry& entry(TargetId id) {
    for (const TargetEntry& t : targets)
        if (t.name.id == id) return t;
    return targets.front();
}

}  // namespace

std::optional<TargetName> find_target(std::string_view name) {
    for (const TargetEntry& t : targets)
        if (t.name.name == name) return t.name;
    return std::nullopt;
}

TargetName target_name(TargetId id) { return entry(id).name; }

ObjectPlan build_object(const Module& module, TargetId target) {
    return entry(target).build(module);
}

}  // namespace fixturegen
