#!/usr/bin/env bash
# measure.sh BIN DIRECTORY SET OBJECTS ROUNDS [TOOL...]: times the tools
# of the symdeps benchmark (by their figure names below, all by default)
# over the files in DIRECTORY (SET: the figures' middle name, OBJECTS: how
# many objects they hold), in ROUNDS interleaved rounds after the read
# floor has warmed the page cache; prints the medians and hands them to
# bench/results.py. The read floor and both symdeps runs are always timed.
#
# Every tool gets the files the same way: the list of their names, one a
# line, in one file made before any timing. The tools that read such a list
# are given it (@LIST); eu-readelf reads none, so xargs hands it the names
# in one command line, and "xargs alone" is xargs handing them to `true`,
# the part of eu-readelf's time that is the handing.
set -euo pipefail
# The awk programs beside this script, wherever it changes directory to.
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 dir=$2 set=$3 objects=$4 rounds=$5
shift 5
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

# The tools, by figure name and label. symdeps takes one thread per
# processor it may use, as many as nproc counts; the floor of all cores
# reads with as many.
threads=$(nproc)
all_names=(read_floor floor_all_cores jobs_1 all_cores llvm_nm readelf eu_readelf xargs_alone)
all_labels=("read floor" "read floor, all cores" "symdeps --jobs 1" "symdeps, all cores"
  "llvm-nm -u" "readelf -rsW" "eu-readelf -s -r" "xargs alone")
wanted=" read_floor jobs_1 all_cores ${*:-${all_names[*]}} "
names=() labels=()
for t in "${!all_names[@]}"; do
  if [[ $wanted == *" ${all_names[t]} "* ]]; then
    names+=("${all_names[t]}") labels+=("${all_labels[t]}")
  fi
done
run_tool() {
  case $1 in
    read_floor) "$bin/bench-symdeps-read-floor" @"$list" ;;
    floor_all_cores) "$bin/bench-symdeps-read-floor" -j "$threads" @"$list" ;;
    jobs_1) "$bin/symdeps" --jobs 1 @"$list" ;;
    all_cores) "$bin/symdeps" @"$list" ;;
    llvm_nm) llvm-nm -u @"$list" ;;
    readelf) readelf -rsW @"$list" ;;
    eu_readelf) "${feed[@]}" eu-readelf -s -r ;;
    xargs_alone) "${feed[@]}" true ;;
    *) echo "measure.sh: no tool named $1" >&2; return 1 ;;
  esac
}

declare -a times
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run_tool read_floor >/dev/null || { echo "measure.sh: the read floor failed on $dir" >&2; exit 1; }
for ((r = 0; r < rounds; r++)); do
  for t in "${!names[@]}"; do
    start=$EPOCHREALTIME
    run_tool "${names[t]}" >/dev/null 2>&1 || { echo "measure.sh: ${labels[t]} failed on $dir" >&2; exit 1; }
    times[t]+="$start $EPOCHREALTIME "
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Medians in seconds, the table, and the figures.
figures=${PATHRELAY_BENCH_FIGURES:-/dev/null}
for t in "${!names[@]}"; do echo "${names[t]} ${labels[t]// /_} ${times[t]}"; done | awk \
  -v set="$set" -v objects="$objects" -v rounds="$rounds" -v figures="$figures" \
  -v conditions="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $threads threads; load average $load_before at the start, $load_after at the end" \
  -f "$here/../interleaved_medians.awk" -f "$here/report.awk"
