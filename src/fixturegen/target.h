// The table of targets: each one's name and the function that turns a
// module into that target's object.
#pragma once

#include "module.h"
#include "object_plan.h"
#include "target_id.h"

namespace fixturegen {

ObjectPlan build_ppc32(const Module& module);
ObjectPlan build_x86_64(const Module& module);

ObjectPlan build_object(const Module& module, TargetId target);

}  // namespace fixturegen
