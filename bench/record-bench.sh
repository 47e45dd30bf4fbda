#!/usr/bin/env bash
# What the update record costs, with bench/record_cost on tmpfs:
#
#   1. per file: 250 to 4,000 files recorded into an empty update.ini, 64 to
#      a write as the pass does, then all of them once more (goal: the time
#      per file stays flat as the record grows);
#   2. by size: reading one value of a record of 16, 32 and 63 MiB, and
#      recording one more file into it, in time and peak memory above the
#      program's own (goal: at most about four times the record's size, and
#      time in proportion to it), for a record of ordinary sections and one
#      of "[]" lines, the shortest header there is.
#
# Each figure is the median, min and max over BENCH_RUNS runs (default 7).
# With BASE_RUNNER set to another build's record_cost, both run in turns
# (theirs, then ours) and both are reported. Usage:
#   bench/record-bench.sh [path/to/record_cost]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=${1:-$here/../build/bench-unsigned/bench/record_cost}
if [[ ! -x $runner ]]; then
  echo "no runner at $runner: build the bench-unsigned preset first" >&2
  exit 2
fi
runs=${BENCH_RUNS:-7}
base=${BASE_RUNNER:-}


dir=$(mktemp -d /dev/shm/record-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT

# The runners to compare, the other build first.
runners=()
[[ -n $base ]] && runners+=("$base")
runners+=("$runner")
side() { [[ $1 == "$runner" ]] && echo ours || echo base; }

# stats: "median min max" of the numbers on standard input.
stats() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[1], v[NR] }'; }

echo "== the record per file (us per file; median (min-max) of $runs runs) =="
printf '  %-5s %6s  %-26s %-26s\n' side files "into an empty record" "all of them again"
for files in 250 500 1000 2000 4000; do
  : >"$dir/times"
  for ((run = 0; run < runs; run++)); do
    for r in "${runners[@]}"; do
      echo "$(side "$r") $("$r" write "$dir" "$files")" >>"$dir/times"
    done
  done
  for r in "${runners[@]}"; do
    s=$(side "$r")
    read -r fm fl fh <<<"$(awk -v s="$s" '$1 == s { print $3 }' "$dir/times" | stats)"
    read -r am al ah <<<"$(awk -v s="$s" '$1 == s { print $4 }' "$dir/times" | stats)"
    printf '  %-5s %6d  %7.1f (%.1f-%.1f)%8s %7.1f (%.1f-%.1f)\n' \
      "$s" "$files" "$fm" "$fl" "$fh" "" "$am" "$al" "$ah"
  done
done

# make_record KIND MIB FILE: a record of about MIB MiB.
make_record() {
  local kind=$1 mib=$2 file=$3
  if [[ $kind == empty-headers ]]; then
    awk -v mib="$mib" 'BEGIN {
      for (i = 0; i < 262144; i++) chunk = chunk "[]\r\n"
      for (i = 0; i < mib; i++) printf "%s", chunk
    }' >"$file"
  else
    awk -v bytes=$((mib * 1024 * 1024)) 'BEGIN {
      for (i = 0; total < bytes; i++) {
        line = sprintf("[modules/part%07d_dll]\r\nDate=16.12.2026\r\nSHA256=%064d\r\n", i, i)
        printf "%s", line; total += length(line)
      }
    }' >"$file"
  fi
}

echo
echo "== the record by size (median (min-max) of $runs runs; memory above an empty record's) =="
printf '  %-5s %-14s %4s  %-22s %-20s %-22s %-20s\n' side record MiB "read ms" "read memory ÷ size" \
  "write ms" "write memory ÷ size"
: >"$dir/empty.ini"
for kind in sections empty-headers; do
  for mib in 16 32 63; do
    make_record "$kind" "$mib" "$dir/big.ini"
    bytes=$(stat -c %s "$dir/big.ini")
    : >"$dir/sizes"
    for ((run = 0; run < runs; run++)); do
      for r in "${runners[@]}"; do
        s=$(side "$r")
        read -r _ empty_kib <<<"$("$r" read "$dir/empty.ini")"
        read -r read_ms read_kib <<<"$("$r" read "$dir/big.ini")"
        cp "$dir/big.ini" "$dir/written.ini"
        read -r write_ms write_kib <<<"$("$r" write-one "$dir/written.ini")"
        echo "$s $read_ms $(((read_kib - empty_kib) * 1024)) $write_ms $(((write_kib - empty_kib) * 1024))" \
          >>"$dir/sizes"
      done
    done
    for r in "${runners[@]}"; do
      s=$(side "$r")
      column() { awk -v s="$s" -v c="$1" -v b="$2" '$1 == s { print $c / b }' "$dir/sizes" | stats; }
      printf '  %-5s %-14s %4d' "$s" "$kind" "$mib"
      for c in 2 3 4 5; do
        divisor=1
        [[ $c == 3 || $c == 5 ]] && divisor=$bytes
        read -r m l h <<<"$(column "$c" "$divisor")"
        printf '  %7.2f (%.2f-%.2f)' "$m" "$l" "$h"
      done
      echo
    done
  done
done
