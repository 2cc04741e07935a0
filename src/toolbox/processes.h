// Processes, for the files that carry the id of the process that made them.
#pragma once

#include <sys/types.h>

namespace toolbox {

pid_t current_process();
// Whether no process has the id `pid`. One that exists but may not be
// signalled by us is still there.
bool process_gone(pid_t pid);

}  // namespace toolbox
