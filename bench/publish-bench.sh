#!/usr/bin/env bash
# Times moltaro-publish on a release of 10,000 files totalling 1 GiB in 100
# folders, against sha256sum over the same files in one process (as a vendor
# would check them by hand):
#
#   1. a first publish into an empty site on the same file system (every file
#      hashed on all cores, then hard-linked): goal at most 0.5 times
#      sha256sum's time;
#   2. a republish of the same release over that site, nothing changed.
#
# The two sides run in interleaved pairs (ours, sha256sum, ours, ...) after
# one warm-up run of each, with the files in the page cache; each figure is
# the median of the runs, with min and max. Usage:
#   bench/publish-bench.sh [path/to/moltaro-publish]
# Without an argument the program is looked for in build/release/publish.
# DISK_DIR picks the folder on disk the release and site go in (default:
# /var/tmp); PAIRS the number of pairs (default: 7).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
publish=${1:-$here/../build/release/publish/moltaro-publish}
if [[ ! -x $publish ]]; then
  echo "no program at $publish: build the release preset first" >&2
  exit 2
fi
pairs=${PAIRS:-7}
files=10000
total_bytes=$((1024 * 1024 * 1024))

work=$(mktemp -d "${DISK_DIR:-/var/tmp}/publish-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
release=$work/release
site=$work/site
mkdir -p "$release"

echo "laying out $files files, $((total_bytes / 1024 / 1024)) MiB, in $release"
# 9,999 files of 107,375 bytes and one of the rest: 1 GiB in 10,000 files.
head -c "$total_bytes" /dev/urandom | split -b $(((total_bytes + files - 1) / files)) -d -a 4 - "$release/f"
for ((d = 0; d < 100; d++)); do
  folder=$(printf 'd%02d' "$d")
  mkdir "$release/$folder"
  mv "$release"/f"$(printf '%02d' "$d")"?? "$release/$folder/"
done
mapfile -t paths < <(cd "$release" && find . -type f | sort)
[[ ${#paths[@]} -eq $files ]] || { echo "expected $files files, found ${#paths[@]}" >&2; exit 1; }
# What the runs below write must not pay for writing the release itself.
sync

now_ms() { echo $(($(date +%s%N) / 1000000)); }

publish_first() {
  rm -rf "$site"
  sync
  local start; start=$(now_ms)
  "$publish" build --release "$release" --base-url http://updates.example.invalid/ \
    --site "$site" >/dev/null
  echo $(($(now_ms) - start))
}

publish_again() {
  local start; start=$(now_ms)
  "$publish" build --release "$release" --base-url http://updates.example.invalid/ \
    --site "$site" >/dev/null
  echo $(($(now_ms) - start))
}

sha256sum_all() {
  local start; start=$(now_ms)
  (cd "$release" && sha256sum "${paths[@]}" >/dev/null)
  echo $(($(now_ms) - start))
}

# "median min max" of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'
}

# Runs pairs of (ours, sha256sum) and prints the times and the ratios.
compare() {
  local label=$1 ours_step=$2
  local ours=() theirs=() ratios=()
  for ((i = 0; i < pairs; i++)); do
    local a b
    a=$($ours_step)
    b=$(sha256sum_all)
    ours+=("$a")
    theirs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  done
  read -r om omin omax <<<"$(stats "${ours[@]}")"
  read -r tm tmin tmax <<<"$(stats "${theirs[@]}")"
  read -r rm rmin rmax <<<"$(stats "${ratios[@]}")"
  printf '%-28s %7s ms (min %s, max %s)   sha256sum %7s ms (min %s, max %s)   ratio %s (min %s, max %s)\n' \
    "$label" "$om" "$omin" "$omax" "$tm" "$tmin" "$tmax" "$rm" "$rmin" "$rmax"
}

echo "warming up (one run of each)"
publish_first >/dev/null
sha256sum_all >/dev/null

echo "== $pairs interleaved pairs, $(nproc) cores =="
compare "first publish (hard links)" publish_first
publish_first >/dev/null
compare "republish, nothing changed" publish_again
