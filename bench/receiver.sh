#!/usr/bin/env bash
# relay-receiver under 1 to 1,024 clients at once against the floor server
# (bench-receiver-floor), with 10,000 idle connections held open, and with
# its standard output stalled (bench-receiver, see docs/receiver.md). In a
# private network namespace: a million short connections keep their own
# ports and TIME_WAIT table there. Arguments go to bench-receiver
# (bench/receiver.sh --measure=stalled measures that part alone).
#   ROUNDS     interleaved windows of each server per client count (default 5)
#   WINDOW_MS  the length of one window (default 1000)
#   IDLE       idle connections held (default 10000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
need "$bin/bench-receiver" "$bin/bench-receiver-floor" "$bin/relay-receiver"
echo "== bench-receiver"
record receiver -- "$root/tests/support/in-netns" "$bin/bench-receiver" \
  --rounds="${ROUNDS:-5}" --window-ms="${WINDOW_MS:-1000}" --idle="${IDLE:-10000}" "$@" \
  "$bin/relay-receiver" "$bin/bench-receiver-floor"
finish receiver
