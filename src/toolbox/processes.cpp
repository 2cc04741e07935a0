/*
 * Answers questions about process ids by system calls.
 */
#include "toolbox/processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace toolbox {

pid_t current_process() { return ::getpid(); }

// Signal 0 only checks, delivering nothing.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace toolbox
