// The receiver's event loops, which serve every connection.
#pragma once

#include "receiver/options.h"
#include "receiver/report.h"
#include "sysio/error.h"
#include "sysio/stop_signal.h"

namespace relay {

// The connections the receiver may hold at once: --max-connections, once
// the soft descriptor limit is raised to the hard one where that is needed,
// or what the hard limit allows, which is then said on standard error.
int connections_allowed(const Options& options, Report& report);

// Serves connections from `listener` until `stop` is requested (or, with
// --once, until the first connection has been served to its end). At most
// `most_connections` are served at once; one more is closed at once. Once
// it ran to its end, whether every connection ended cleanly; the failure
// when a loop could not be set up or its wait failed.
sysio::ErrorOr<bool> serve_connections(int listener, const Options& options, int most_connections,
                                       Report& report, sysio::Stop& stop);

}  // namespace relay
