// One client connection, served from the opening byte to the close.
#pragma once

#include "endpoint.h"
#include "options.h"

namespace relay {

// Serves the connection on `fd`: the opening byte, the configured sends, then
// report rounds until the client closes the stream. The report goes to
// standard output, a failure to standard error. True when the connection
// ended cleanly: closed by the client at a round boundary after every
// transfer was complete.
bool serve_connection(int fd, const Endpoint& peer, const Options& options);

}  // namespace relay
