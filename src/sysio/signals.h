// Signal dispositions a program chooses for itself.
#pragma once

namespace sysio {

// Makes a write to a pipe or socket whose reader has gone away fail with
// EPIPE instead of ending the process with SIGPIPE. Returns false, with
// errno set, when the disposition could not be changed.
bool ignore_broken_pipe();

}  // namespace sysio
