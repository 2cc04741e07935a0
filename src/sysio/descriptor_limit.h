// The process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include "sysio/error.h"

namespace sysio {

struct DescriptorLimit {
    long soft = 0;  // what open and accept are held to now
    long hard = 0;  // what the soft limit may be raised to
};

ErrorOr<DescriptorLimit> descriptor_limit();

// Raises the soft limit to the hard one, when it is below `needed`; the
// result is the limit as it then stands.
ErrorOr<DescriptorLimit> raise_descriptor_limit(long needed);

}  // namespace sysio
