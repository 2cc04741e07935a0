// The targets a module can be built for.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace fixturegen {

enum class TargetId { ppc32, x86_64 };

// What the rest of the generator needs to know of a target without
// depending on its encoder.
struct TargetName {
    TargetId id;
    std::string_view name;          // as written in sources and output paths
    std::size_t record_name_field;  // bytes of `name` in its export record
};

std::optional<TargetName> find_target(std::string_view name);
TargetName target_name(TargetId id);

}  // namespace fixturegen
