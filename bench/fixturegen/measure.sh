#!/usr/bin/env bash
# measure.sh BIN WORK MODULES STATEMENTS ROUNDS: times fixturegen and its
# write floors in WORK, in ROUNDS interleaved rounds; prints the medians
# and hands them to bench/results.py.
#
# Each timed run writes into WORK/out; what it needs there first (an older
# set to replace) is made before its clock starts, and what it wrote is
# removed after the clock stops. The floors write the files of the set
# fixturegen writes, named and sized as in the list made from one run
# before any timing, with as many threads as fixturegen's writers.
set -euo pipefail
# The awk programs beside this script, wherever it changes directory to.
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 work=$2 modules=$3 statements=$4 rounds=$5
threads=$(nproc)
((threads > 4)) && threads=4
out=$work/out
set_of() { # SEED: fixturegen's set of SEED in $out
  "$bin/fixturegen" --synthetic "$modules" --seed "$1" --target x86_64 -o "$out" 2>/dev/null
}
set_of 1
(cd "$out" && find . -type f -printf '%s %P\n') >"$work/list"
rm -rf "$out"
awk -v n="$statements" 'BEGIN {
  print "targets x86_64"; print "foo v0 = 1"
  for (i = 1; i < n; i++) printf "foo v%d = v%d\n", i, i - 1
}' >"$work/chain.mod"

# The runs, by figure name and label; each with what it needs made first.
names=(fixturegen renamed_floor plain_floor replacing renamed_floor_replacing statements)
labels=("fixturegen, new directory" "write floor, temporary and rename"
  "write floor, in place" "fixturegen over an older set" "write floor over an older set"
  "fixturegen, one long source")
prepare() {
  case $1 in
    3 | 4) set_of 2 ;;
  esac
}
run_tool() {
  case $1 in
    0 | 3) set_of 1 ;;
    1 | 4) "$bin/bench-fixturegen-write-floor" renamed "$work/list" "$out" "$threads" ;;
    2) "$bin/bench-fixturegen-write-floor" plain "$work/list" "$out" "$threads" ;;
    5) "$bin/fixturegen" -o "$out" "$work/chain.mod" ;;
  esac
}

declare -a times
for ((r = 0; r < rounds; r++)); do
  for t in "${!names[@]}"; do
    prepare "$t"
    start=$EPOCHREALTIME
    run_tool "$t" || { echo "measure.sh: ${labels[t]} failed" >&2; exit 1; }
    times[t]+="$start $EPOCHREALTIME "
    rm -rf "$out"
  done
done

figures=${PATHRELAY_BENCH_FIGURES:-/dev/null}
for t in "${!names[@]}"; do echo "${names[t]} ${labels[t]// /_} ${times[t]}"; done | awk \
  -v set="synthetic_$modules" -v statements="$statements" -v rounds="$rounds" \
  -v figures="$figures" \
  -f "$here/../interleaved_medians.awk" -f "$here/report.awk"
