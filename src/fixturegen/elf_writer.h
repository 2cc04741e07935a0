// Writes an ObjectPlan as an ELF relocatable file through libelf, which
// converts every header, symbol and relocation to the file's class and
// byte order.
#pragma once

#include <string>

#include "fixturegen/object_plan.h"
#include "toolbox/result.h"

namespace fixturegen {

// Must be called once before write_object.
toolbox::Result<void> init_libelf();

// Writes `plan` to the file open on `fd`; `path` names it in messages.
toolbox::Result<void> write_object(const ObjectPlan& plan, int fd, const std::string& path);

}  // namespace fixturegen
