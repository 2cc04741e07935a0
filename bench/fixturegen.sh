#!/usr/bin/env bash
# fixturegen at scale: a synthetic set of x86-64 objects written into a new
# directory and over an older set, against the write floors writing the
# same files (bench/fixturegen/write_floor.c: each through a temporary and
# a rename, or each in place), and a module source of a million statements
# (bench/fixturegen/measure.sh). The rounds are interleaved and the medians
# reported.
#   FIXTUREGEN_BENCH_MODULES     modules of the synthetic set (default 100000)
#   FIXTUREGEN_BENCH_STATEMENTS  statements of the long source (default 1000000)
#   FIXTUREGEN_BENCH_ROUNDS      timed rounds (default 3)
set -euo pipefail
source "$(dirname "$0")/common.sh"
modules=${FIXTUREGEN_BENCH_MODULES:-100000}
statements=${FIXTUREGEN_BENCH_STATEMENTS:-1000000}
rounds=${FIXTUREGEN_BENCH_ROUNDS:-3}
need "$bin/fixturegen" "$bin/bench-fixturegen-write-floor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== fixturegen scale benchmark"
record fixturegen -- "$root/bench/fixturegen/measure.sh" "$bin" "$work" "$modules" "$statements" \
  "$rounds"
finish fixturegen
