// The accept loop: many connections at once, each on a thread of its own.
#pragma once

#include "receiver/options.h"
#include "sysio/error.h"

namespace relay {

// Serves connections from `listener` until a stop is requested (or, with
// --once, until the first connection has been served to its end). At most
// options.max_connections are served at once; more wait in the listen
// queue. True when every connection ended cleanly; false with `error` set
// when waiting itself failed.
bool serve_connections(int listener, const Options& options, bool& all_clean, sysio::Error& error);

}  // namespace relay
