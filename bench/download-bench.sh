#!/usr/bin/env bash
# Downloads a 1 GiB file from nginx on 127.0.0.1 with download_one (one
# DownloadToFile call) and with the curl command line, both into /dev/shm,
# five times each, and prints the median wall times, their ratio (goal: 1.0
# or less) and download_one's peak resident memory (goal: 16 MiB or less).
#
#   bash bench/download-bench.sh
#
# BUILD_DIR chooses where the release build goes (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
build_dir=${BUILD_DIR:-build/release}
work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench.XXXXXX")
shm_target=/dev/shm/download-bench.$$
cleanup() {
  rm -rf -- "$work"
  rm -f -- "$shm_target" "$shm_target".*.part
}
trap cleanup EXIT
# shellcheck source=bench/nginx.sh
source bench/nginx.sh

command -v /usr/bin/time >/dev/null || {
  echo "download-bench: GNU time (/usr/bin/time) is missing" >&2
  exit 1
}

echo "== release build of download_one in $build_dir =="
cmake --preset release -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target download_one >/dev/null
download_one=$build_dir/bench/download_one

echo "== 1 GiB of random bytes =="
mkdir "$work/www"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
start_nginx "$work/www"
url="http://127.0.0.1:$NGINX_PORT/big.bin"
echo "serving $url"

now_ns() { date +%s%N; }

# run_timed NAME COMMAND...: one run; appends its wall time in ms to
# $work/NAME.times and its peak RSS in KiB to $work/NAME.rss.
run_timed() {
  local name=$1
  shift
  rm -f -- "$shm_target"
  local start end
  start=$(now_ns)
  /usr/bin/time -f %M -o "$work/rss.tmp" "$@"
  end=$(now_ns)
  echo $(((end - start) / 1000000)) >>"$work/$name.times"
  cat "$work/rss.tmp" >>"$work/$name.rss"
  cmp -s "$shm_target" "$work/www/big.bin" || {
    echo "download-bench: $name delivered a different file" >&2
    exit 1
  }
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { sort -n "$1" | tail -n 1; }

# One untimed transfer first, so both tools meet the file in the page cache.
curl -s -o "$shm_target" "$url"

for ((i = 1; i <= runs; i++)); do
  run_timed download_one "$download_one" "$url" "$shm_target"
  run_timed curl curl -s -o "$shm_target" "$url"
done

ours=$(median "$work/download_one.times")
theirs=$(median "$work/curl.times")
rss=$(maximum "$work/download_one.rss")
echo "download_one: median $ours ms over $runs runs ($(paste -sd' ' "$work/download_one.times"))"
echo "curl -s -o:   median $theirs ms over $runs runs ($(paste -sd' ' "$work/curl.times"))"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio download_one/curl: %.3f (goal <= 1.0)\n", a / b }'
awk -v k="$rss" 'BEGIN { printf "download_one peak RSS: %.1f MiB (goal <= 16 MiB)\n", k / 1024 }'
echo "curl peak RSS: $(awk -v k="$(maximum "$work/curl.rss")" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
