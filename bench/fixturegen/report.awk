# The report of bench/fixturegen/measure.sh, after the medians of
# bench/interleaved_medians.awk: the table of runs, and the figures.
END {
  printf "\n== %s and %d statements: medians of %d interleaved rounds\n", set, statements, rounds
  printf "  %-36s %10s\n", "run", "seconds"
  for (i = 1; i <= NR; i++) printf "  %-36s %10.3f\n", label[i], seconds[order[i]]
  for (i = 1; i <= NR - 1; i++)
    printf "fixturegen/%s/%s_s\t%.9g\ts\t%d\n", set, order[i], seconds[order[i]], rounds >> figures
  printf "fixturegen/%d_statements_s\t%.9g\ts\t%d\n", statements, seconds["statements"],
    rounds >> figures
  printf "fixturegen/%s/over_write_floor\t%.9g\tratio\t%d\n", set,
    seconds["fixturegen"] / seconds["renamed_floor"], rounds >> figures
  printf "fixturegen/%s/over_plain_write_floor\t%.9g\tratio\t%d\n", set,
    seconds["fixturegen"] / seconds["plain_floor"], rounds >> figures
  printf "fixturegen/%s/replacing_over_write_floor\t%.9g\tratio\t%d\n", set,
    seconds["replacing"] / seconds["renamed_floor_replacing"], rounds >> figures
  printf "  fixturegen / write floor %.3f, / floor in place %.3f; over an older set %.3f\n",
    seconds["fixturegen"] / seconds["renamed_floor"], seconds["fixturegen"] / seconds["plain_floor"],
    seconds["replacing"] / seconds["renamed_floor_replacing"]
}
