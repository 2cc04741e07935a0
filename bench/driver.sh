#!/usr/bin/env bash
# A complete pathrelay run against the floor client, in a private network
# namespace so the fixed ports are free.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/native/bin
exec tests/support/in-netns "$bin/bench-driver" "$bin/pathrelay" "$bin/bench-driver-floor" \
  "$bin/relay-receiver" "${RUNS:-30}"
