#!/usr/bin/env bash
# A whole pathrelay run against the reference receiver, interleaved with its
# two floors (bench/driver): natively, then the ARM build's static programs
# under qemu-arm with an empty library root. In a private network namespace,
# so the fixed ports are free.
#   RUNS  interleaved rounds of each (default 60)
set -euo pipefail
source "$(dirname "$0")/common.sh"
floors=(bench-driver-floor-bare bench-driver-floor-full)
need "$bin/bench-driver" "$bin/relay-receiver" "$bin/pathrelay" "$arm_bin/pathrelay" \
  "${floors[@]/#/$bin/}" "${floors[@]/#/$arm_bin/}"
empty_root=$root/build/bench/empty-root
rm -rf "$empty_root" && mkdir -p "$empty_root"
runs=--runs=${RUNS:-60}
echo "== bench-driver, native"
record driver -- "$root/tests/support/in-netns" "$bin/bench-driver" "$runs" \
  "$bin/relay-receiver" "$bin/pathrelay" "${floors[@]/#/$bin/}"
echo "== bench-driver, the ARM build under qemu-arm"
record driver -- "$root/tests/support/in-netns" "$bin/bench-driver" "$runs" --setting=qemu-arm \
  --qemu-arm-root="$empty_root" "$bin/relay-receiver" "$arm_bin/pathrelay" \
  "${floors[@]/#/$arm_bin/}"
finish driver
