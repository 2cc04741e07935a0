# Sourced by the benchmark scripts: the run their figures belong to, and
# the two steps of every benchmark, `record` (run a program and add its
# figures to the results) and `finish` (the summary of the benchmark's
# goals, then the script's exit: 1 when a goal was missed or a program
# failed). See bench/README.md.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The programs: the native and ARM presets' builds.
bin=${PATHRELAY_BENCH_BIN:-$root/build/native/bin}
arm_bin=${PATHRELAY_BENCH_ARM_BIN:-$root/build/arm/bin}
# One run for every figure of this script, or of the `./dev bench` that
# started it.
: "${PATHRELAY_BENCH_RUN:=$(date -u +%Y%m%dT%H%M%SZ)-$$}"
export PATHRELAY_BENCH_RUN
bench_status=0

# record BENCHMARK -- COMMAND...
record() {
  "$root/bench/results.py" record "$@" || bench_status=1
}

# finish BENCHMARK
finish() {
  "$root/bench/results.py" summary --benchmark "$1" || bench_status=1
  exit "$bench_status"
}

# need PROGRAM...: each built, or the script ends here.
need() {
  local program
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "$(basename "$0"): $program is not built (./dev bench builds it)" >&2
      exit 1
    fi
  done
}
