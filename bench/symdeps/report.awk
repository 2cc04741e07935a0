# The report of bench/symdeps/measure.sh, after the medians of
# bench/interleaved_medians.awk: the table of tools, and the figures.
function ratio(name, over, numerator, denominator) {
  if (numerator in seconds && denominator in seconds)
    printf "symdeps/%s/%s_over_%s\t%.9g\tratio\t%d\n", set, name, over,
      seconds[numerator] / seconds[denominator], rounds >> figures
}
END {
  printf "\n== %s (%d objects): medians of %d interleaved rounds\n", set, objects, rounds
  printf "   %s\n", conditions
  printf "  %-20s %10s %12s %14s\n", "tool", "seconds", "us/object", "/ jobs 1"
  for (i = 1; i <= NR; i++) {
    s = seconds[order[i]]
    printf "  %-20s %10.4f %12.2f %14.2f\n", label[i], s, s / objects * 1e6, s / seconds["jobs_1"]
    printf "symdeps/%s/%s_s\t%.9g\ts\t%d\n", set, order[i], s, rounds >> figures
  }
  ratio("jobs_1", "floor", "jobs_1", "read_floor")
  ratio("llvm_nm", "jobs_1", "llvm_nm", "jobs_1")
  ratio("all_cores", "floor", "all_cores", "read_floor")
  ratio("all_cores", "floor_all_cores", "all_cores", "floor_all_cores")
  ratio("jobs_1", "all_cores", "jobs_1", "all_cores")
  # The floor's own gain from all cores: the most a reader gets from them here.
  ratio("read_floor", "floor_all_cores", "read_floor", "floor_all_cores")
}
