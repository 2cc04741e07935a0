#!/usr/bin/env bash
# The typed transfers against their floors, and their log lines against
# printf (bench-client-transfers, see docs/benchmarks.md). Arguments go
# to the program after the repetitions: --benchmark_filter=REGEX measures
# some rows only, and the goals of the others are not measured.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need "$bin/bench-client-transfers"
echo "== bench-client-transfers"
record transfers -- "$bin/bench-client-transfers" --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true "$@"
finish transfers
