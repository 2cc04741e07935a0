// Running under a service manager: the listening socket it hands over
// (socket activation), and telling it how the receiver stands (readiness).
//
// Both are the manager's documented protocol, a few lines each: descriptors
// from 3 on, named by LISTEN_PID and LISTEN_FDS, and datagrams of
// "NAME=value" lines to the local socket $NOTIFY_SOCKET. Written here rather
// than taken from the manager's library, so that the receiver needs nothing
// but libc and runs the same where there is no service manager.
#pragma once

#include "sysio/error.h"
#include "sysio/fd.h"
#include "toolbox/result.h"

#include <optional>
#include <string_view>

namespace relay {

// The listening socket handed over to this process (LISTEN_PID is its id):
// nothing when none was, and a message when what was handed over is not
// exactly one listening TCP socket over IPv4. The variables are removed
// either way, as they are meant for this process alone.
toolbox::Result<std::optional<sysio::Fd>> handed_listener();

// Tells the service manager of $NOTIFY_SOCKET `state`, one or more
// "NAME=value" lines ("READY=1", "STOPPING=1"); nothing without one.
sysio::Error notify_service_manager(std::string_view state);

}  // namespace relay
