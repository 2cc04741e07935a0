#!/usr/bin/env bash
# symdeps at scale against what a user would batch over the same files in
# one process: `llvm-nm -u`, `readelf -rsW`, `eu-readelf -s -r`, and the
# read floor (bench/symdeps/read_floor.c: opens and reads every file,
# nothing else). Synthetic x86-64 sets of `fixturegen --synthetic` at each
# size, then archives of 100 members each; every tool is fed the same list
# of names (bench/symdeps/measure.sh), the cache is warm, the rounds are
# interleaved and the medians reported. Each set is recorded on its own,
# with its own load averages.
#   SYMDEPS_BENCH_SIZES    set sizes (default "100 1000 10000 100000")
#   SYMDEPS_BENCH_ROUNDS   timed rounds per set (default 3)
#   SYMDEPS_BENCH_ARCHIVES archives in the archive set, 0 for none (default 1000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
sizes=${SYMDEPS_BENCH_SIZES:-100 1000 10000 100000}
rounds=${SYMDEPS_BENCH_ROUNDS:-3}
archives=${SYMDEPS_BENCH_ARCHIVES:-1000}
members=100
need "$bin/symdeps" "$bin/fixturegen" "$bin/bench-symdeps-read-floor"
for tool in llvm-nm readelf eu-readelf ar xargs; do
  command -v "$tool" >/dev/null || { echo "symdeps.sh: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
measure=$root/bench/symdeps/measure.sh

echo "== symdeps scale benchmark"
for n in $sizes; do
  dir=$work/set$n
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  record symdeps -- "$measure" "$bin" "$dir/x86_64" "${n}_objects" "$n" "$rounds"
  rm -rf "$dir"
done

if [ "$archives" -gt 0 ]; then
  n=$((archives * members))
  dir=$work/archives
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  (
    cd "$dir/x86_64"
    objects=(*.o)
    for ((a = 0; a < archives; a++)); do
      ar rcs "$(printf 'lib%04d.a' "$a")" "${objects[@]:a*members:members}"
    done
    rm -f -- *.o
  )
  record symdeps -- "$measure" "$bin" "$dir/x86_64" "${archives}_archives" "$n" "$rounds"
fi
finish symdeps
