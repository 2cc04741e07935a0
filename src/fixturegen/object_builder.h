// Lays a module out as one target's relocatable object, reading nothing of
// the target but its record.
#pragma once

#include "fixturegen/module.h"
#include "fixturegen/object_plan.h"
#include "fixturegen/target.h"

namespace fixturegen {

ObjectPlan build_object(const Module& module, const Target& target);

}  // namespace fixturegen
