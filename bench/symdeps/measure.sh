#!/usr/bin/env bash
# measure.sh BIN DIRECTORY SET OBJECTS ROUNDS: times every tool of the
# symdeps benchmark over the files in DIRECTORY (SET: the figures' middle
# name, OBJECTS: how many objects they hold), in ROUNDS interleaved rounds
# after the read floor has warmed the page cache; prints the medians and
# hands them to bench/results.py.
#
# Every tool gets the files the same way: the list of their names, one a
# line, in one file made before any timing. The tools that read such a list
# are given it (@LIST); eu-readelf reads none, so xargs hands it the names
# in one command line, and "xargs alone" is xargs handing them to `true`,
# the part of eu-readelf's time that is the handing.
set -euo pipefail
bin=$1 dir=$2 set=$3 objects=$4 rounds=$5
# 100,000 names on one command line need more than the default 2 MB for
# arguments, which is a quarter of the stack limit.
ulimit -s 65536
list=$(mktemp)
trap 'rm -f "$list"' EXIT
cd "$dir"
printf '%s\n' * >"$list"
longest=$(xargs --show-limits </dev/null 2>&1 |
  sed -n 's/^Maximum length of command we could actually use: //p')
feed=(xargs -a "$list" -d '\n' -s "$longest")
if [ "$("${feed[@]}" sh -c 'echo "$#"' sh | wc -l)" -ne 1 ]; then
  echo "measure.sh: the names of $dir do not fit one command line" >&2
  exit 1
fi

# The tools, by figure name and label.
names=(read_floor jobs_1 all_cores llvm_nm readelf eu_readelf xargs_alone)
labels=("read floor" "symdeps --jobs 1" "symdeps, all cores" "llvm-nm -u" "readelf -rsW"
  "eu-readelf -s -r" "xargs alone")
run_tool() {
  case $1 in
    0) "$bin/bench-symdeps-read-floor" @"$list" ;;
    1) "$bin/symdeps" --jobs 1 @"$list" ;;
    2) "$bin/symdeps" @"$list" ;;
    3) llvm-nm -u @"$list" ;;
    4) readelf -rsW @"$list" ;;
    5) "${feed[@]}" eu-readelf -s -r ;;
    6) "${feed[@]}" true ;;
  esac
}

declare -a times
run_tool 0 >/dev/null || { echo "measure.sh: the read floor failed on $dir" >&2; exit 1; }
for ((r = 0; r < rounds; r++)); do
  for t in "${!names[@]}"; do
    start=$EPOCHREALTIME
    run_tool "$t" >/dev/null 2>&1 || { echo "measure.sh: ${labels[t]} failed on $dir" >&2; exit 1; }
    times[t]+="$start $EPOCHREALTIME "
  done
done

# Medians in seconds, the table, and the figures.
figures=${PATHRELAY_BENCH_FIGURES:-/dev/null}
for t in "${!names[@]}"; do echo "${names[t]} ${labels[t]// /_} ${times[t]}"; done | awk \
  -v set="$set" -v objects="$objects" -v rounds="$rounds" -v figures="$figures" '
  function median(values, n,   i, j, swap) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
      swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap
    }
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
  }
  {
    name[NR] = $1; label[NR] = $2; gsub("_", " ", label[NR])
    n = 0
    for (i = 3; i < NF; i += 2) took[++n] = $(i + 1) - $i
    seconds[$1] = median(took, n)
    order[NR] = $1
  }
  END {
    printf "\n== %s (%d objects): medians of %d interleaved rounds\n", set, objects, rounds
    printf "  %-20s %10s %12s %14s\n", "tool", "seconds", "us/object", "/ jobs 1"
    for (i = 1; i <= NR; i++) {
      s = seconds[order[i]]
      printf "  %-20s %10.4f %12.2f %14.2f\n", label[i], s, s / objects * 1e6, s / seconds["jobs_1"]
      printf "symdeps/%s/%s_s\t%.9g\ts\t%d\n", set, order[i], s, rounds >> figures
    }
    printf "symdeps/%s/jobs_1_over_floor\t%.9g\tratio\t%d\n", set,
      seconds["jobs_1"] / seconds["read_floor"], rounds >> figures
    printf "symdeps/%s/llvm_nm_over_jobs_1\t%.9g\tratio\t%d\n", set,
      seconds["llvm_nm"] / seconds["jobs_1"], rounds >> figures
    printf "symdeps/%s/all_cores_over_floor\t%.9g\tratio\t%d\n", set,
      seconds["all_cores"] / seconds["read_floor"], rounds >> figures
  }'
