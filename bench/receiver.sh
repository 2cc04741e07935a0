#!/usr/bin/env bash
# relay-receiver under 1, 16 and 64 clients at once, with and without 200
# idle connections, against a server that takes one connection at a time
# (bench-receiver, see docs/receiver.md).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need "$bin/bench-receiver"
echo "== bench-receiver"
record receiver -- "$bin/bench-receiver"
finish receiver
