// The table of targets: each one's name and the function that turns a
// module into that target's object.
#pragma once

#include "module.hpp"
#include "object_plan.hpp"
#include "target_id.hpp"

namespace fixturegen {

ObjectPlan build_ppc32(const Module& module);
ObjectPlan build_x86_64(const Module& module);

ObjectPlan build_object(const Module& module, TargetId target);

}  // namespace fixturegen
