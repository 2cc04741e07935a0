// Standard descriptors that are sure to be open.
#pragma once

#include "sysio/error.h"

namespace sysio {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no socket, pipe or file the program opens later can take a standard
// descriptor's number (and a log line can never land in a connection).
// Call it first thing in main. When one could not be opened it says so on
// standard error, as `program`, and returns the failure: the program should
// then stop before it opens anything else.
Error ensure_standard_descriptors(const char* program);

}  // namespace sysio
