# The medians of interleaved timings, for the measure.sh scripts: each
# input line is NAME LABEL START END START END ..., the label with _ for
# spaces. After the input, seconds[NAME] is the median of the NAME's
# timings, label[i] and order[i] the i-th line's label and name; the
# script's own report comes in its END.
function median(values, n,   i, j, swap) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
    swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap
  }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
{
  label[NR] = $2; gsub("_", " ", label[NR])
  n = 0
  for (i = 3; i < NF; i += 2) took[++n] = $(i + 1) - $i
  seconds[$1] = median(took, n)
  order[NR] = $1
}
