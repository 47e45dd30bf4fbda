# shellcheck shell=bash
# Source this file from a benchmark script (bash) to time runs and sum them
# up. A comparison runs ours and theirs in turns (ours, theirs, ours, ...), so
# that the machine's drift while it runs falls on both sides alike, and each
# pair gives one ratio.
#
#   record_pair FILE OURS_NS THEIRS_NS   appends one pair to FILE
#   report_pair_times FILE OURS THEIRS   medians of both sides and of the
#                                        per-pair ratios, with min and max
#   report_times FILE WHAT               median, min and max of single runs

now_ns() { date +%s%N; }

# elapsed_ns COMMAND...: runs COMMAND and prints its wall time in ns; fails
# when COMMAND does.
elapsed_ns() {
  local start end
  start=$(now_ns)
  "$@" || return
  end=$(now_ns)
  echo $((end - start))
}

# _stats: "median min max" of the numbers on standard input, one per line.
# With an even count the median is the lower of the middle two.
_stats() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# _ms_line WHAT "MEDIAN MIN MAX" (in ns) [AFTER]: one line of a report.
_ms_line() {
  local what=$1 median low high
  read -r median low high <<<"$2"
  awk -v w="$what" -v m="$median" -v l="$low" -v h="$high" -v after="${3:-}" \
    'BEGIN { printf "  %-6s median %8.1f ms (min %.1f, max %.1f)%s\n", w, m / 1e6, l / 1e6, h / 1e6, after }'
}

record_pair() { echo "$2 $3" >>"$1"; }

report_pair_times() {
  local file=$1 ours=$2 theirs=$3 count median low high
  count=$(wc -l <"$file")
  _ms_line "$ours" "$(cut -d' ' -f1 "$file" | _stats)"
  _ms_line "$theirs" "$(cut -d' ' -f2 "$file" | _stats)"
  read -r median low high <<<"$(awk '{ printf "%.6f\n", $1 / $2 }' "$file" | _stats)"
  printf '  %-6s median %8.2f    (min %.2f, max %.2f) over %d pairs\n' \
    ratio "$median" "$low" "$high" "$count"
}

report_times() {
  local file=$1 what=$2
  _ms_line "$what" "$(_stats <"$file")" " over $(wc -l <"$file") runs"
}
