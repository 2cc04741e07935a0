// Writes an ObjectPlan as an ELF relocatable file through libelf, which
// converts every header, symbol and relocation to the file's class and
// byte order.
#pragma once

#include <optional>
#include <string>

#include "fixturegen/object_plan.h"

namespace fixturegen {

// Must be called once before write_object.
std::optional<std::string> init_libelf();

// Writes `plan` to the file open on `fd`; `path` names it in messages. On
// failure returns the message.
std::optional<std::string> write_object(const ObjectPlan& plan, int fd, const std::string& path);

}  // namespace fixturegen
