#!/usr/bin/env bash
# Scale benchmark of symdeps against what a user would batch over the same
# files in one process: `llvm-nm -u`, `readelf -rsW`, `eu-readelf -s -r`, and
# the read floor (symdeps/read_floor.cpp: opens and reads every file, nothing
# else). Synthetic x86-64 sets of `fixturegen --synthetic` at each size, then
# 1,000 archives of 100 members each; warm page cache (one untimed run of
# each tool first), rounds interleaved, medians reported.
# Goals: `symdeps --jobs 1` at most 1.5 times the read floor and at least 3.5
# times faster than `llvm-nm -u`; symdeps on all cores faster than the floor.
#   SYMDEPS_BENCH_BIN      directory of symdeps, fixturegen and the floor (build/native/bin)
#   SYMDEPS_BENCH_SIZES    set sizes (default "1000 10000 100000")
#   SYMDEPS_BENCH_ROUNDS   timed rounds per set (default 5)
#   SYMDEPS_BENCH_ARCHIVES archives in the archive set, 0 for none (default 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${SYMDEPS_BENCH_BIN:-$here/../build/native/bin}" && pwd)
sizes=${SYMDEPS_BENCH_SIZES:-1000 10000 100000}
rounds=${SYMDEPS_BENCH_ROUNDS:-5}
archives=${SYMDEPS_BENCH_ARCHIVES:-1000}
members=100
for tool in "$bin/symdeps" "$bin/fixturegen" "$bin/bench-symdeps-read-floor"; do
  [ -x "$tool" ] || { echo "symdeps.sh: $tool is not built" >&2; exit 1; }
done
for tool in llvm-nm readelf eu-readelf ar; do
  command -v "$tool" >/dev/null || { echo "symdeps.sh: $tool is not installed" >&2; exit 1; }
done
# 100,000 names on one command line need more than the default 2 MB for
# arguments, which is a quarter of the stack limit.
ulimit -s 65536
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The tools, by label; each reads the files named in the array `files`
# (symdeps the same names through a list file) in the current directory.
labels=("read floor" "symdeps --jobs 1" "symdeps, all cores" "llvm-nm -u" "readelf -rsW" "eu-readelf -s -r")
run_tool() {
  case $1 in
    0) "$bin/bench-symdeps-read-floor" "${files[@]}" ;;
    1) "$bin/symdeps" --jobs 1 @"$list" ;;
    2) "$bin/symdeps" @"$list" ;;
    3) llvm-nm -u "${files[@]}" ;;
    4) readelf -rsW "${files[@]}" ;;
    5) eu-readelf -s -r "${files[@]}" ;;
  esac
}

# measure TITLE COUNT: times every tool over `files`, interleaved.
measure() {
  local title=$1 count=$2 t r start
  list=$work/list
  printf '%s\n' "${files[@]}" >"$list"
  for t in "${!labels[@]}"; do run_tool "$t" >/dev/null 2>&1 || true; done
  for t in "${!labels[@]}"; do : >"$work/times.$t"; done
  for ((r = 0; r < rounds; r++)); do
    for t in "${!labels[@]}"; do
      start=$(now)
      run_tool "$t" >/dev/null 2>&1 || true
      echo $(( $(now) - start )) >>"$work/times.$t"
    done
  done
  local -a med
  for t in "${!labels[@]}"; do med[t]=$(median <"$work/times.$t"); done
  echo
  echo "== $title: medians of $rounds interleaved runs"
  printf '  %-20s %10s %12s %14s\n' tool seconds "us/object" "/ jobs 1"
  for t in "${!labels[@]}"; do
    awk -v l="${labels[t]}" -v ns="${med[t]}" -v n="$count" -v one="${med[1]}" \
      'BEGIN { printf "  %-20s %10.3f %12.1f %14.2f\n", l, ns / 1e9, ns / n / 1e3, ns / one }'
  done
  awk -v floor="${med[0]}" -v one="${med[1]}" -v all="${med[2]}" -v nm="${med[3]}" 'BEGIN {
    printf "  goals: jobs 1 / floor %.2f (at most 1.5): %s; llvm-nm / jobs 1 %.2f (at least 3.5): %s; all cores / floor %.2f (below 1): %s\n",
      one / floor, ((one / floor <= 1.5) ? "met" : "NOT MET"),
      nm / one, ((nm / one >= 3.5) ? "met" : "NOT MET"),
      all / floor, ((all < floor) ? "met" : "NOT MET") }'
}

echo "== symdeps scale benchmark, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $sizes; do
  dir=$work/set$n
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  cd "$dir/x86_64"
  files=(*.o)
  measure "$n objects" "$n"
  cd "$work"
  rm -rf "$dir"
done

if [ "$archives" -gt 0 ]; then
  n=$((archives * members))
  dir=$work/archives
  "$bin/fixturegen" --synthetic "$n" --seed 1 --target x86_64 -o "$dir" >/dev/null
  cd "$dir/x86_64"
  objects=(*.o)
  for ((a = 0; a < archives; a++)); do
    ar rcs "$(printf 'lib%04d.a' "$a")" "${objects[@]:a*members:members}"
  done
  rm -f -- *.o
  files=(*.a)
  measure "$archives archives of $members members ($n objects)" "$n"
  cd "$work"
fi
echo
echo "load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
