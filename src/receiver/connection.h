// One client connection, served from the opening byte to the close.
#pragma once

#include "receiver/endpoint.h"
#include "receiver/options.h"

namespace relay {

// Serves the connection on `fd`, which stays the caller's to close: the opening
// byte, the configured sends, then report rounds until the client closes
// the stream. Every report line carries the connection's `number`; the
// report goes to standard output (text or JSON lines), a failure to
// standard error. True when the connection ended cleanly: closed by the
// client at a round boundary after every transfer was complete.
bool serve_connection(int fd, int number, const Endpoint& peer, const Options& options);

}  // namespace relay
