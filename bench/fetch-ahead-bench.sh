#!/usr/bin/env bash
# Times the check and the download pass where each request's round trip, not
# the bandwidth, is what costs: 200 files of 4 KiB, served by nginx through
# bench/delay_proxy, which adds a round trip of RTT_MS to every exchange on
# loopback and one more to every new connection. bench/check_pass_run (the
# check and the pass without a window, the manifest giving each file's SHA256
# and Bytes) runs in turns with curl fetching the manifest and the same 200
# files from one config list, in one process:
#
#   a. plain http, HTTP/1.1, against curl --parallel --parallel-max 8
#      --http1.1, eight connections at most (goal: ratio <= 1.25);
#   b. https with HTTP/2, against curl --parallel --parallel-max 8 --http2,
#      its transfers multiplexed on one connection (goal: ratio <= 1.5; with
#      CURL_PARALLEL=50, curl's own default, ratio <= 1.25);
#   c. 1,000 files of 4 KiB on plain loopback into tmpfs, against one curl
#      process fetching the same addresses one after another: the first part
#      of bench/check-pass-bench.sh (goal: ratio <= 1.25).
#
# In (a) and (b) curl's list starts with the manifest, which with --parallel
# runs alongside the first files, where ours must have it before it asks for
# any file. Each run writes into a fresh directory on tmpfs (/dev/shm). For
# context, the same turns also time curl fetching the list one file after
# another (no --parallel), and in (b) curl --parallel at its default of 50
# transfers at a time. Every run is checked: the
# manifest and every file arrived, each file with its size and SHA-256,
# otherwise the benchmark stops.
#
# Each figure is given as median, min and max. Usage:
#   bench/fetch-ahead-bench.sh [path/to/build/bench-unsigned/bench]
# The directory holds check_pass_run and delay_proxy (default:
# build/bench-unsigned/bench). BENCH_RUNS sets the pairs of each case (default 11),
# RTT_MS the added round trip (default 20), PARALLEL how many files ours
# fetches side by side in (a) and (b) over HTTP/1.1 (default: the build's
# UPDATER_PARALLEL_TRANSFERS). FILES and FILE_SIZE change the files of (a)
# and (b) (default 200 of 4096 B), CURL_PARALLEL how many curl runs at a
# time in the pairs (default 8; 50 is curl's own default), MBIT_PER_S gives
# the proxy's line that bandwidth (default: none), and CASES picks among
# "http https loopback" (default: all three); CONTEXT=0 leaves out the
# runs for context.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The manifest's path on the server, as the engine has it built in.
manifest_path=$(sed -n 's/.*kManifestPath\[\] = "\(.*\)";/\1/p' "$here/../update/built_in_names.h")
bin=${1:-$here/../build/bench-unsigned/bench}
runner=$bin/check_pass_run
proxy=$bin/delay_proxy
for program in "$runner" "$proxy"; do
  if [[ ! -x $program ]]; then
    echo "no $(basename "$program") in $bin: build the bench-unsigned preset first" >&2
    exit 2
  fi
done
runs=${BENCH_RUNS:-11}
rtt_ms=${RTT_MS:-20}
files=${FILES:-200}
file_size=${FILE_SIZE:-4096}
curl_parallel=${CURL_PARALLEL:-8}
cases=" ${CASES:-http https loopback} "

# shellcheck source=bench/nginx.sh
source "$here/nginx.sh"
# shellcheck source=bench/pairs.sh
source "$here/pairs.sh"

shm=$(mktemp -d /dev/shm/fetch-ahead-bench.XXXXXX)
proxy_pids=()
stop_proxies() {
  local pid
  for pid in "${proxy_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  proxy_pids=()
}
cleanup() {
  stop_proxies
  rm -rf "$shm"
}
trap cleanup EXIT

docroot=$shm/docroot
mkdir -p "$docroot/files"
head -c $((files * file_size)) /dev/urandom | split -b "$file_size" -d -a 5 - "$docroot/files/f"
# Each file's digest under the name both sides give it: "SHA256  fNNNNN.bin".
sums=$shm/sums
(cd "$docroot/files" && sha256sum f*) | sed 's/$/.bin/' >"$sums"

start_nginx "$docroot" tls

# start_proxy PORT: a delay_proxy in front of nginx's PORT; sets PROXY_PORT
# to the port it listens on.
start_proxy() {
  local out=$shm/proxy.$1 i
  "$proxy" 0 "127.0.0.1:$1" "$rtt_ms" "${MBIT_PER_S:-0}" >"$out" &
  proxy_pids+=($!)
  for ((i = 0; i < 100; i++)); do
    if [[ -s $out ]]; then
      PROXY_PORT=$(head -n 1 "$out")
      return
    fi
    sleep 0.05
  done
  echo "delay_proxy did not start" >&2
  return 1
}

# write_site NAME BASE: a manifest of the files at BASE, served at
# /NAME$manifest_path, and curl's config list of the same addresses (the
# manifest first) in $shm/NAME.list.
write_site() {
  local name=$1 base=$2
  mkdir -p "$(dirname "$docroot/$name$manifest_path")"
  awk -v base="$base" -v size="$file_size" '{
    name = $2; sub(/\.bin$/, "", name)
    printf "[%s]\r\nName=%s\r\nDate=2024/01/01\r\nSize=4 KB\r\nURL=%s/files/%s\r\nSHA256=%s\r\nBytes=%d\r\n",
      name, $2, base, name, $1, size
  }' "$sums" >"$docroot/$name$manifest_path"
  {
    printf 'url = "%s/%s%s"\noutput = "tmp.ini"\n' "$base" "$name" "$manifest_path"
    awk -v base="$base" '{
      name = $2; sub(/\.bin$/, "", name)
      printf "url = \"%s/files/%s\"\noutput = \"%s\"\n", base, name, $2
    }' "$sums"
  } >"$shm/$name.list"
}

start_proxy "$NGINX_PORT"
plain_port=$PROXY_PORT
start_proxy "$NGINX_TLS_PORT"
tls_port=$PROXY_PORT
write_site http "http://127.0.0.1:$plain_port"
write_site https "https://127.0.0.1:$tls_port"

# fresh_dir DIR: DIR, empty.
fresh_dir() { rm -rf "$1" && mkdir -p "$1"; }

# run_ours SITE DIR [RUNNER_OPTION...]: the check and pass into DIR; stops the
# benchmark when it did not end with every row done.
run_ours() {
  local site=$1 dir=$2
  shift 2
  if ! "$runner" "$@" "$site$manifest_path" "$dir/" 2>"$shm/runner.log"; then
    echo "check_pass_run failed:" >&2
    cat "$shm/runner.log" >&2
    exit 1
  fi
}

# run_curl LIST DIR CURL_OPTION...: curl fetching LIST into DIR.
run_curl() {
  local list=$1 dir=$2
  shift 2
  # -s alone leaves --parallel's progress meter on.
  (cd "$dir" && curl -s --no-progress-meter --fail "$@" --config "$list")
}

# expect_site MANIFEST DIR WHO: stops the benchmark unless DIR holds every
# file with its size and digest, and the manifest as served.
expect_site() {
  local manifest=$1 dir=$2 who=$3 got
  got=$(find "$dir" -name 'f*.bin' -size "${file_size}c" | wc -l)
  [[ $got -eq $files ]] || {
    echo "$who wrote $got of $files files of $file_size B" >&2
    exit 1
  }
  (cd "$dir" && sha256sum --quiet --strict -c "$sums") || {
    echo "$who wrote files whose SHA-256 differs" >&2
    exit 1
  }
  cmp -s "$manifest" "$dir/tmp.ini" || {
    echo "$who did not fetch the manifest" >&2
    exit 1
  }
}

# context_run CASE NAME CURL_OPTION...: curl fetching CASE's list into a fresh
# directory, checked, for context; its time goes to $shm/CASE.NAME.
context_run() {
  local case=$1 name=$2 time
  shift 2
  fresh_dir "$shm/$name"
  time=$(elapsed_ns run_curl "$shm/$case.list" "$shm/$name" "$@")
  expect_site "$docroot/$case$manifest_path" "$shm/$name" "curl ($name)"
  echo "$time" >>"$shm/$case.$name"
  rm -rf "${shm:?}/$name"
}

# measure CASE: BENCH_RUNS turns of ours and curl --parallel, over http (CASE
# http) or https (CASE https), pairs in $shm/CASE.pairs; each turn also times
# curl one file after another ($shm/CASE.sequential) and, over https, curl
# --parallel at its default of 50 at a time ($shm/https.wide).
measure() {
  local case=$1 manifest=$docroot/$1$manifest_path list=$shm/$1.list site r ours theirs
  local -a curl_options runner_options
  case $case in
    http)
      site=http://127.0.0.1:$plain_port/http
      curl_options=(--http1.1)
      runner_options=()
      ;;
    https)
      site=https://127.0.0.1:$tls_port/https
      curl_options=(--http2 --cacert "$NGINX_CA")
      runner_options=(--ca-file "$NGINX_CA")
      ;;
  esac
  if [[ -n ${PARALLEL:-} ]]; then runner_options+=(--parallel "$PARALLEL"); fi
  : >"$shm/$case.pairs"
  for ((r = 0; r < runs; r++)); do
    fresh_dir "$shm/ours" && fresh_dir "$shm/parallel"
    ours=$(elapsed_ns run_ours "$site" "$shm/ours" "${runner_options[@]}")
    theirs=$(elapsed_ns run_curl "$list" "$shm/parallel" "${curl_options[@]}" \
      --parallel --parallel-max "$curl_parallel")
    expect_site "$manifest" "$shm/ours" "the pass"
    expect_site "$manifest" "$shm/parallel" "curl --parallel"
    record_pair "$shm/$case.pairs" "$ours" "$theirs"
    if [[ ${CONTEXT:-1} == 1 ]]; then
      context_run "$case" sequential "${curl_options[@]}"
      if [[ $case == https ]]; then context_run "$case" wide "${curl_options[@]}" --parallel; fi
    fi
  done
  rm -rf "$shm/ours" "$shm/parallel"
}

line=""
if [[ ${MBIT_PER_S:-0} != 0 ]]; then line=" on a line of $MBIT_PER_S Mbit/s"; fi
if [[ $cases == *" http "* ]]; then
  measure http
  echo "a. check + pass of $files files of $file_size B through a $rtt_ms ms round trip$line, http, HTTP/1.1,"
  echo "against curl --parallel --parallel-max $curl_parallel, in turns (goal: ratio <= 1.25):"
  report_pair_times "$shm/http.pairs" ours curl
  if [[ ${CONTEXT:-1} == 1 ]]; then
    echo "for context, curl fetching one file after another:"
    report_times "$shm/http.sequential" curl
  fi
fi
if [[ $cases == *" https "* ]]; then
  measure https
  echo "b. the same over https with HTTP/2, curl --parallel-max $curl_parallel multiplexing on one connection (goal: ratio <= $([[ $curl_parallel -ge 50 ]] && echo 1.25 || echo 1.5)):"
  report_pair_times "$shm/https.pairs" ours curl
  if [[ ${CONTEXT:-1} == 1 ]]; then
    echo "for context, curl fetching one file after another:"
    report_times "$shm/https.sequential" curl
    echo "and curl --parallel at its default of 50 transfers at a time:"
    report_times "$shm/https.wide" curl
  fi
fi

stop_proxies
stop_nginx
if [[ $cases == *" loopback "* ]]; then
  echo "c. on plain loopback, no added round trip:"
  CHECK_PASS_PARTS=tmpfs bash "$here/check-pass-bench.sh" "$runner"
fi
