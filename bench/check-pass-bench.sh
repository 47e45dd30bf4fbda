#!/usr/bin/env bash
# Times the update check and the download pass it starts against a local
# nginx, with bench/check_pass_run standing in for the window:
#
#   1. 1,000 files of 4 KiB into a program directory on tmpfs (/dev/shm),
#      against one curl process fetching the same 1,000 addresses (goal: the
#      pass takes at most 1.25 times as long);
#   2. the same pass into a directory on disk, where every file and every
#      record write is synced;
#   3. the check alone over 10,000 entries that are all up to date.
#
# Each figure is the median of 5 runs. Usage:
#   bench/check-pass-bench.sh [path/to/check_pass_run]
# Without an argument the runner is looked for in build/release/bench. DISK_DIR
# picks the on-disk directory (default: /var/tmp).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner=${1:-$here/../build/release/bench/check_pass_run}
if [[ ! -x $runner ]]; then
  echo "no runner at $runner: build the release preset first" >&2
  exit 2
fi
runs=5
files=1000
file_size=4096
up_to_date_entries=10000

# shellcheck source=bench/nginx.sh
source "$here/nginx.sh"

shm=$(mktemp -d /dev/shm/check-pass-bench.XXXXXX)
disk=$(mktemp -d "${DISK_DIR:-/var/tmp}/check-pass-bench.XXXXXX")
cleanup() {
  rm -rf "$shm" "$disk"
}
trap cleanup EXIT

docroot=$shm/docroot
mkdir -p "$docroot/files" "$docroot/qv_new" "$docroot/uptodate/qv_new"
head -c $((files * file_size)) /dev/urandom | split -b "$file_size" -d -a 5 - "$docroot/files/f"

start_nginx "$docroot"
base=http://127.0.0.1:$NGINX_PORT

# The manifest of the 1,000 files, and a curl config that fetches the same
# addresses into the same names.
manifest=$docroot/qv_new/qv_update.txt
curl_list=$shm/curl.list
: >"$manifest"
: >"$curl_list"
for ((i = 0; i < files; i++)); do
  name=$(printf 'f%05d' "$i")
  printf '[%s]\r\nName=%s.bin\r\nDate=2024/01/01\r\nSize=4 KB\r\nURL=%s/files/%s\r\n' \
    "$name" "$name" "$base" "$name" >>"$manifest"
  printf 'url = "%s/files/%s"\noutput = "%s.bin"\n' "$base" "$name" "$name" >>"$curl_list"
done

# 10,000 entries and a record that already holds every one of their dates.
big_manifest=$docroot/uptodate/qv_new/qv_update.txt
big_record=$shm/uptodate-update.ini
awk -v n="$up_to_date_entries" -v base="$base" 'BEGIN {
  for (i = 0; i < n; i++)
    printf "[e%05d]\r\nName=e%05d.bin\r\nDate=2024/01/01\r\nSize=4 KB\r\nURL=%s/files/f00000\r\n", i, i, base
}' >"$big_manifest"
awk -v n="$up_to_date_entries" 'BEGIN {
  for (i = 0; i < n; i++) printf "[e%05d_bin]\r\nDate=2024/01/01\r\n", i
}' >"$big_record"

now_ns() { date +%s%N; }

# run_runner URL DIR: the check (and pass); stops the benchmark when a row
# did not end done.
run_runner() {
  if ! "$runner" "$1" "$2" 2>"$shm/runner.log"; then
    echo "check_pass_run failed:" >&2
    cat "$shm/runner.log" >&2
    exit 1
  fi
}

# median FILE: the middle of the numbers in FILE, one per line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

# time_pass ROOT: check and pass into a fresh program directory under ROOT.
time_pass() {
  local root=$1 times=$shm/times.$RANDOM
  : >"$times"
  for ((r = 0; r < runs; r++)); do
    local dir=$root/run$r/
    rm -rf "$dir" && mkdir -p "$dir"
    local start end
    start=$(now_ns)
    run_runner "$base/qv_new/qv_update.txt" "$dir"
    end=$(now_ns)
    echo $((end - start)) >>"$times"
    local got
    got=$(find "$dir" -name 'f*.bin' | wc -l)
    [[ $got -eq $files ]] || { echo "pass wrote $got of $files files" >&2; exit 1; }
    rm -rf "$dir"
  done
  median "$times"
}

time_curl() {
  local times=$shm/times.$RANDOM
  : >"$times"
  for ((r = 0; r < runs; r++)); do
    local dir=$shm/curl$r
    rm -rf "$dir" && mkdir -p "$dir"
    local start end
    start=$(now_ns)
    (cd "$dir" && curl -s --fail --config "$curl_list")
    end=$(now_ns)
    echo $((end - start)) >>"$times"
    rm -rf "$dir"
  done
  median "$times"
}

time_up_to_date() {
  local times=$shm/times.$RANDOM
  : >"$times"
  for ((r = 0; r < runs; r++)); do
    local dir=$shm/uptodate$r/
    rm -rf "$dir" && mkdir -p "$dir"
    cp "$big_record" "$dir/update.ini"
    local start end
    start=$(now_ns)
    run_runner "$base/uptodate/qv_new/qv_update.txt" "$dir"
    end=$(now_ns)
    echo $((end - start)) >>"$times"
    cmp -s "$big_record" "$dir/update.ini" || { echo "the check changed update.ini" >&2; exit 1; }
    rm -rf "$dir"
  done
  median "$times"
}

pass_shm=$(time_pass "$shm")
curl_shm=$(time_curl)
pass_disk=$(time_pass "$disk")
up_to_date=$(time_up_to_date)

echo "check + pass, $files x $file_size B into tmpfs: $(ms "$pass_shm") ms"
echo "curl, the same $files addresses in one process:  $(ms "$curl_shm") ms"
echo "ratio (goal <= 1.25):                            $(awk -v a="$pass_shm" -v b="$curl_shm" 'BEGIN { printf "%.2f", a / b }')"
echo "check + pass into $disk (synced):   $(ms "$pass_disk") ms"
echo "check alone, $up_to_date_entries entries up to date:          $(ms "$up_to_date") ms"
