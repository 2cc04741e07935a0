#!/usr/bin/env bash
# symdeps at scale against what a user would batch over the same files in
# one process: `llvm-nm -u`, `readelf -rsW`, `eu-readelf -s -r`, and the
# read floor (bench/symdeps/read_floor.c: opens and reads every file,
# nothing else). Synthetic x86-64 sets of `fixturegen --synthetic` at each
# size, then archives of 100 members each (of the 100,000 objects' set
# when there is one), and the same objects in a few large archives, whose
# members symdeps spreads over its threads; every tool is fed the same list of names
# (bench/symdeps/measure.sh), the cache is warm, the rounds are interleaved
# and the medians reported. The sets are named N_objects and
# A_archives_of_M in the figures. Each set is recorded on its own,
# with its own load averages.
#   SYMDEPS_BENCH_SIZES    set sizes (default "100 1000 10000 100000")
#   SYMDEPS_BENCH_ROUNDS   timed rounds per set (default 7)
#   SYMDEPS_BENCH_ARCHIVES archives in the archive set, 0 for none (default 1000)
#   SYMDEPS_BENCH_LARGE_ARCHIVES archives the same objects are cut into for
#                          the set of large archives, 0 for none (default 4)
# The large archives' set times symdeps, its floors and llvm-nm alone:
# readelf and eu-readelf take a minute a round there and measure nothing
# new. First, what this machine gives on all cores against one at all
# (bench/symdeps/machine_scaling.c): the ceilings of symdeps' own ratios.
set -euo pipefail
source "$(dirname "$0")/common.sh"
sizes=${SYMDEPS_BENCH_SIZES:-100 1000 10000 100000}
rounds=${SYMDEPS_BENCH_ROUNDS:-7}
archives=${SYMDEPS_BENCH_ARCHIVES:-1000}
members=100
large_archives=${SYMDEPS_BENCH_LARGE_ARCHIVES:-4}
need "$bin/symdeps" "$bin/fixturegen" "$bin/bench-symdeps-read-floor" "$bin/bench-machine-scaling"
for tool in llvm-nm readelf eu-readelf ar xargs; do
  command -v "$tool" >/dev/null || { echo "symdeps.sh: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
measure=$root/bench/symdeps/measure.sh

echo "== symdeps scale benchmark"
record symdeps -- "$bin/bench-machine-scaling" -r "$rounds"
objects_in_archives=$((archives * members))
for n in $sizes; do
  dir=$work/set$n
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  record symdeps -- "$measure" "$bin" "$dir/x86_64" "${n}_objects" "$n" "$rounds"
  # The archives are made of the same objects when there are as many.
  if [ "$n" -eq "$objects_in_archives" ]; then
    mv "$dir" "$work/archives"
  else
    rm -rf "$dir"
  fi
done

if [ "$archives" -gt 0 ]; then
  dir=$work/archives
  [ -d "$dir" ] || "$bin/fixturegen" --synthetic "$objects_in_archives" --seed 1 --target x86_64 \
    -o "$dir" >/dev/null
  large_members=$((large_archives > 0 ? objects_in_archives / large_archives : 0))
  mkdir "$dir/small" "$dir/large"
  (
    cd "$dir/x86_64"
    objects=(*.o)
    for ((a = 0; a < archives; a++)); do
      ar rcs "$(printf '../small/lib%04d.a' "$a")" "${objects[@]:a*members:members}"
    done
    for ((a = 0; a < large_archives; a++)); do
      # The names go by a file: 25,000 of them are too many for one command line.
      printf '%s\n' "${objects[@]:a*large_members:large_members}" >../members
      xargs -a ../members -d '\n' ar qcS "$(printf '../large/lib%04d.a' "$a")"
      ar s "$(printf '../large/lib%04d.a' "$a")"
    done
  )
  rm -rf "$dir/x86_64"
  record symdeps -- "$measure" "$bin" "$dir/small" "${archives}_archives_of_${members}" \
    "$objects_in_archives" "$rounds"
  if [ "$large_archives" -gt 0 ]; then
    record symdeps -- "$measure" "$bin" "$dir/large" \
      "${large_archives}_archives_of_${large_members}" "$objects_in_archives" "$rounds" \
      floor_all_cores llvm_nm
  fi
fi
finish symdeps
