#include "sysio/signals.h"

#include <signal.h>

namespace sysio {

bool ignore_broken_pipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace sysio
