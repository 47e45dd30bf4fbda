#!/usr/bin/env bash
# A 64 MiB file through a line that drops every 8 MiB: download_one (one
# Download, which asks for the rest after each break, held to the file's
# SHA256 and Bytes) against curl -C - run again after each break until it
# ends well, in turns (ours, curl, ours, ...). Both through bench/delay_proxy
# at BENCH_MBIT Mbit/s (default 100) with BENCH_RTT_MS of round trip
# (default 20), which cuts every connection after BENCH_CUT_MIB MiB (default
# 8) have reached the client. It prints the bytes that reached the client
# per run (as the proxy counts them: headers and bodies) and the median, min
# and max wall times with the per-pair ratios.
#
#   bash bench/resume-bench.sh
#
# BUILD_DIR chooses where the release build goes (default
# build/bench-unsigned); BENCH_RUNS sets the pairs (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-7}
build_dir=${BUILD_DIR:-build/bench-unsigned}
mbit=${BENCH_MBIT:-100}
rtt_ms=${BENCH_RTT_MS:-20}
cut_mib=${BENCH_CUT_MIB:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/resume-bench.XXXXXX")
proxy_pid=
cleanup() {
  [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null
  stop_nginx
  rm -rf -- "$work"
}
# shellcheck source=bench/nginx.sh
source bench/nginx.sh
# shellcheck source=bench/pairs.sh
source bench/pairs.sh
trap cleanup EXIT

echo "== release build of download_one and delay_proxy in $build_dir =="
cmake --preset bench-unsigned -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target download_one delay_proxy >/dev/null

echo "== 64 MiB of random bytes =="
mkdir "$work/www" "$work/out"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
sha256=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
bytes=$(stat -c %s "$work/www/big.bin")
start_nginx "$work/www"
"$build_dir/bench/delay_proxy" 0 "127.0.0.1:$NGINX_PORT" "$rtt_ms" "$mbit" \
  $((cut_mib * 1024 * 1024)) >"$work/proxy.port" 2>"$work/proxy.log" &
proxy_pid=$!
for _ in $(seq 100); do [[ -s $work/proxy.port ]] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/proxy.port")/big.bin"
target=$work/out/big.bin

ours() { "$build_dir/bench/download_one" "$url" "$target" "$sha256" "$bytes"; }
# curl -C - goes on from the file's end; a break ends curl with an error, so
# it is run again until it ends well, as a script around it would.
theirs() { until curl -s -C - -o "$target" "$url"; do :; done; }

# wire_bytes RUN...: runs it on a fresh target, checks the file, and prints
# "NS BYTES": its wall time and what the proxy passed to the client for it.
wire_bytes() {
  local before ns passed
  rm -f -- "$work"/out/*
  before=$(wc -l <"$work/proxy.log")
  ns=$(elapsed_ns "$@")
  cmp -s "$target" "$work/www/big.bin" || { echo "resume-bench: wrong file" >&2; exit 1; }
  # Each connection reports once it has ended on both sides.
  sleep 0.5
  passed=$(tail -n +$((before + 1)) "$work/proxy.log" | awk '/^down / { s += $2 } END { print s + 0 }')
  echo "$ns $passed"
}

echo "== $runs pairs through delay_proxy: $mbit Mbit/s, $rtt_ms ms, cut every $cut_mib MiB =="
: >"$work/times"
: >"$work/bytes"
for ((i = 0; i < runs; i++)); do
  read -r ours_ns ours_bytes <<<"$(wire_bytes ours)"
  read -r curl_ns curl_bytes <<<"$(wire_bytes theirs)"
  record_pair "$work/times" "$ours_ns" "$curl_ns"
  echo "$ours_bytes $curl_bytes" >>"$work/bytes"
done

echo "file: $bytes bytes; bytes that reached the client per run (median, min, max):"
for column in 1 2; do
  name=$([[ $column == 1 ]] && echo ours || echo curl)
  cut -d' ' -f"$column" "$work/bytes" | sort -n |
    awk -v n="$name" '{ v[NR] = $1 } END { printf "  %-6s %d (min %d, max %d)\n", n, v[int((NR + 1) / 2)], v[1], v[NR] }'
done
report_pair_times "$work/times" ours curl
