#!/usr/bin/env bash
# Scale benchmark of symdeps: synthetic sets of 1,000, 10,000 and 100,000
# objects from `fixturegen --synthetic`, each read once by symdeps and once by
# the shell pipeline in symdeps/shell_pipeline.sh, over the same files.
# What should hold: symdeps' time per object stays flat as the set grows, and
# it is at least 10 times faster than the pipeline at 10,000 objects.
#   SYMDEPS_BENCH_BIN   directory of symdeps and fixturegen (build/native/bin)
#   SYMDEPS_BENCH_SIZES set sizes (default "1000 10000 100000")
#   SYMDEPS_BENCH_SHELL_MAX  largest set the pipeline is run on (default 10000):
#                       it starts two programs per object, so 100,000 take most of an hour
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${SYMDEPS_BENCH_BIN:-$here/../build/native/bin}
sizes=${SYMDEPS_BENCH_SIZES:-1000 10000 100000}
shell_max=${SYMDEPS_BENCH_SHELL_MAX:-10000}
for tool in "$bin/symdeps" "$bin/fixturegen"; do
  [ -x "$tool" ] || { echo "symdeps.sh: $tool is not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
per_object_us() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.1f", ns / n / 1e3 }'; }

echo "== symdeps scale benchmark (one run each, x86-64 synthetic objects)"
printf '%9s  %10s  %11s  %10s  %11s  %7s\n' objects "symdeps s" "us/object" "shell s" "us/object" ratio
first_per_object="" last_per_object="" ratio_10k=""
for n in $sizes; do
  dir=$work/set$n
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  objects=$dir/x86_64
  start=$(now)
  "$bin/symdeps" "$objects" >"$work/symdeps.out"
  symdeps_ns=$(( $(now) - start ))
  per=$(per_object_us "$symdeps_ns" "$n")
  [ -n "$first_per_object" ] || first_per_object=$per
  last_per_object=$per
  if [ "$n" -le "$shell_max" ]; then
    start=$(now)
    "$here/symdeps/shell_pipeline.sh" "$objects" >"$work/shell.out"
    shell_ns=$(( $(now) - start ))
    ratio=$(awk -v a="$shell_ns" -v b="$symdeps_ns" 'BEGIN { printf "%.0f", a / b }')
    [ "$n" -ne 10000 ] || ratio_10k=$ratio
    printf '%9d  %10s  %11s  %10s  %11s  %7s\n' "$n" "$(seconds "$symdeps_ns")" "$per" \
      "$(seconds "$shell_ns")" "$(per_object_us "$shell_ns" "$n")" "$ratio"
  else
    printf '%9d  %10s  %11s  %10s  %11s  %7s\n' "$n" "$(seconds "$symdeps_ns")" "$per" - - -
  fi
  rm -rf "$dir"
done
growth=$(awk -v a="$last_per_object" -v b="$first_per_object" 'BEGIN { printf "%.2f", a / b }')
echo "time per object, largest set against smallest: ${growth}x (flat: at most 2x)"
[ -z "$ratio_10k" ] || echo "shell pipeline against symdeps at 10,000 objects: ${ratio_10k}x (at least 10x)"
