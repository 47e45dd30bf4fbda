#!/usr/bin/env bash
# Times moltaro-publish on a release of 10,000 files totalling 1 GiB in 100
# folders, against sha256sum over the same files in one process (as a vendor
# would check them by hand):
#
#   1. a first publish into an empty site on the same file system (every file
#      hashed on all cores, then placed as a file of the site's own: a reflink
#      where the file system offers one, else a copy hashed as it is written,
#      and the site's file system synced): goal at most 0.5 times sha256sum's
#      time;
#   2. a republish of the same release over that site, nothing changed.
#
# The two sides run in interleaved pairs (ours, sha256sum, ours, ...) after
# one warm-up run of each, with the files in the page cache; the report gives
# each side's median and the median of the per-pair ratios, with min and max
# (bench/pairs.sh). Usage:
#   bench/publish-bench.sh [path/to/moltaro-publish]
# Without an argument the program is looked for in build/bench-unsigned/publish.
# DISK_DIR picks the folder on disk the release and site go in (default:
# /var/tmp); PAIRS the number of pairs (default: 7).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
publish=${1:-$here/../build/bench-unsigned/publish/moltaro-publish}
if [[ ! -x $publish ]]; then
  echo "no program at $publish: build the bench-unsigned preset first" >&2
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

# shellcheck source=bench/pairs.sh
source "$here/pairs.sh"

publish_into_site() {
  "$publish" build --release "$release" --base-url http://updates.example.invalid/ \
    --site "$site" --clients linux >/dev/null
}

sha256sum_all() {
  (cd "$release" && sha256sum "${paths[@]}" >/dev/null)
}

# A first publish starts from an empty site, synced, so that the time
# counts neither the removal of the last one nor its writes.
empty_site() {
  rm -rf "$site"
  sync
}

echo "warming up (one run of each)"
publish_into_site
sha256sum_all

echo "== first publish (hash on $(nproc) cores, then clones or copies) against sha256sum, $pairs pairs =="
first=$work/first.pairs
for ((i = 0; i < pairs; i++)); do
  empty_site
  record_pair "$first" "$(elapsed_ns publish_into_site)" "$(elapsed_ns sha256sum_all)"
done
report_pair_times "$first" ours sha256sum

echo "== republish, nothing changed, against sha256sum, $pairs pairs =="
again=$work/again.pairs
for ((i = 0; i < pairs; i++)); do
  record_pair "$again" "$(elapsed_ns publish_into_site)" "$(elapsed_ns sha256sum_all)"
done
report_pair_times "$again" ours sha256sum
