// Lays a module out as one target's relocatable object, reading nothing of
// the target but its record.
#pragma once

#include "module.h"
#include "object_plan.h"
#include "target.h"

namespace fixturegen {

ObjectPlan build_object(const Module& module, const Target& target);

}  // namespace fixturegen
