#!/usr/bin/env bash
# Downloads a 1 GiB file from nginx on 127.0.0.1 with download_one (one
# DownloadToFile call) and with the curl command line (curl -s -o), both into
# /dev/shm, in turns (ours, curl, ours, ...), in two cases:
#   fresh:   the target does not exist yet;
#   replace: the target is an existing 1 GiB file, as in a real update. Ours
#            writes a temporary file beside it and renames it over the old
#            one; curl truncates the old file and writes into it.
#   digest:  as fresh, with ours holding the body to the SHA256 and Bytes a
#            manifest gives (hashed on a second thread while it arrives,
#            compared before the rename); curl checks nothing.
# For each case it prints the median, min and max wall times of both and of
# the per-pair ratios (goal: 1.0 or less), and the peak resident memory of
# each side over all runs (goal for ours: 16 MiB or less).
#
#   bash bench/download-bench.sh
#
# BUILD_DIR chooses where the release build goes (default build/bench-unsigned);
# BENCH_RUNS sets the pairs per case (default 11). OTHER_DOWNLOAD_ONE names
# another build's download_one to compare with instead of curl (before and
# after a change).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-11}
build_dir=${BUILD_DIR:-build/bench-unsigned}
work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench.XXXXXX")
shm_target=/dev/shm/download-bench.$$
cleanup() {
  rm -rf -- "$work"
  rm -f -- "$shm_target" "$shm_target".*.part
}
trap cleanup EXIT
# shellcheck source=bench/nginx.sh
source bench/nginx.sh
# shellcheck source=bench/pairs.sh
source bench/pairs.sh

command -v /usr/bin/time >/dev/null || {
  echo "download-bench: GNU time (/usr/bin/time) is missing" >&2
  exit 1
}

echo "== release build of download_one in $build_dir =="
cmake --preset bench-unsigned -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target download_one >/dev/null
download_one=$build_dir/bench/download_one

echo "== 1 GiB of random bytes =="
mkdir "$work/www"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
# The file's manifest values, for the digest case.
sha256=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
bytes=$(stat -c %s "$work/www/big.bin")
start_nginx "$work/www"
url="http://127.0.0.1:$NGINX_PORT/big.bin"
echo "serving $url"

# timed_run NAME COMMAND...: runs COMMAND under GNU time, appends its peak
# RSS in KiB to $work/NAME.rss, and prints its wall time in ns.
timed_run() {
  local name=$1
  shift
  elapsed_ns /usr/bin/time -f %M -o "$work/rss.tmp" "$@"
  cat "$work/rss.tmp" >>"$work/$name.rss"
}

# expect_delivered WHO: stops the benchmark unless the target is the file.
expect_delivered() {
  cmp -s "$shm_target" "$work/www/big.bin" || {
    echo "download-bench: $1 delivered a different file" >&2
    exit 1
  }
}

# prepare CASE: lays the target out for a run of that case.
prepare() {
  rm -f -- "$shm_target"
  if [[ $1 == replace ]]; then cp "$work/old.bin" "$shm_target"; fi
}

kib_to_mib() { awk -v k="$(sort -n "$1" | tail -n 1)" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The installed file that a replacement overwrites: another 1 GiB.
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/old.bin"
# One untimed transfer first, so both tools meet the file in the page cache.
curl -s -o "$shm_target" "$url"

for case in fresh replace digest; do
  : >"$work/$case.pairs"
  checks=()
  if [[ $case == digest ]]; then checks=("$sha256" "$bytes"); fi
  for ((i = 0; i < runs; i++)); do
    prepare "$case"
    ours=$(timed_run download_one "$download_one" "$url" "$shm_target" "${checks[@]}")
    expect_delivered download_one
    prepare "$case"
    if [[ -n ${OTHER_DOWNLOAD_ONE:-} ]]; then
      theirs=$(timed_run curl "$OTHER_DOWNLOAD_ONE" "$url" "$shm_target" "${checks[@]}")
    else
      theirs=$(timed_run curl curl -s -o "$shm_target" "$url")
    fi
    expect_delivered curl
    record_pair "$work/$case.pairs" "$ours" "$theirs"
  done
done

echo "1 GiB into a new file, download_one against curl -s -o, in turns (goal: ratio <= 1.0):"
report_pair_times "$work/fresh.pairs" ours curl
echo "1 GiB over an existing 1 GiB file, the same:"
report_pair_times "$work/replace.pairs" ours curl
echo "1 GiB into a new file, ours holding it to its SHA256 and Bytes, the same:"
report_pair_times "$work/digest.pairs" ours curl
echo "peak RSS over all runs: download_one $(kib_to_mib "$work/download_one.rss") MiB" \
  "(goal <= 16 MiB), curl $(kib_to_mib "$work/curl.rss") MiB"
