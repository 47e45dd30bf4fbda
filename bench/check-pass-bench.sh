#!/usr/bin/env bash
# Times the update check and the download pass it starts against a local
# nginx, with bench/check_pass_run standing in for the window:
#
#   1. 1,000 files of 4 KiB into a program directory on tmpfs (/dev/shm),
#      against one curl process fetching the same 1,000 addresses into the
#      same names (goal: the pass takes at most 1.25 times as long). The two
#      run in turns, ours then curl's, and each pair gives one ratio. Our side
#      also fetches the manifest, reads the record, and makes a synced
#      atomic replacement per file and one of update.ini for the files that
#      arrived together;
#   2. the same pass into a directory on disk, where every file and every
#      record write is synced;
#   3. the check alone over 10,000 entries that are all up to date.
#
# Each figure is given as median, min and max. Usage:
#   bench/check-pass-bench.sh [path/to/check_pass_run]
# Without an argument the runner is looked for in build/bench-unsigned/bench.
# BENCH_RUNS sets the pairs and runs of each (default 11); DISK_DIR picks the
# on-disk directory (default: /var/tmp); CHECK_PASS_PARTS names the parts to
# run, of "tmpfs disk uptodate" (default: all three); DIGESTS=1 gives each
# file its SHA256 and Bytes in the manifest, as a signed release has them.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The manifest's path on the server, as the engine has it built in.
manifest_path=$(sed -n 's/.*kManifestPath\[\] = "\(.*\)";/\1/p' "$here/../update/built_in_names.h")
manifest_dir=$(dirname "$manifest_path")
runner=${1:-$here/../build/bench-unsigned/bench/check_pass_run}
if [[ ! -x $runner ]]; then
  echo "no runner at $runner: build the bench-unsigned preset first" >&2
  exit 2
fi
runs=${BENCH_RUNS:-11}
parts=" ${CHECK_PASS_PARTS:-tmpfs disk uptodate} "
files=1000
file_size=4096
up_to_date_entries=10000

# shellcheck source=bench/nginx.sh
source "$here/nginx.sh"
# shellcheck source=bench/pairs.sh
source "$here/pairs.sh"

shm=$(mktemp -d /dev/shm/check-pass-bench.XXXXXX)
disk=$(mktemp -d "${DISK_DIR:-/var/tmp}/check-pass-bench.XXXXXX")
cleanup() {
  rm -rf "$shm" "$disk"
}
trap cleanup EXIT

docroot=$shm/docroot
mkdir -p "$docroot/files" "$docroot$manifest_dir" "$docroot/uptodate$manifest_dir"
head -c $((files * file_size)) /dev/urandom | split -b "$file_size" -d -a 5 - "$docroot/files/f"

start_nginx "$docroot"
base=http://127.0.0.1:$NGINX_PORT

# The manifest of the 1,000 files, and a curl config that fetches the same
# addresses into the same names.
manifest=$docroot$manifest_path
curl_list=$shm/curl.list
: >"$manifest"
: >"$curl_list"
for ((i = 0; i < files; i++)); do
  name=$(printf 'f%05d' "$i")
  printf '[%s]\r\nName=%s.bin\r\nDate=2024/01/01\r\nSize=4 KB\r\nURL=%s/files/%s\r\n' \
    "$name" "$name" "$base" "$name" >>"$manifest"
  if [[ ${DIGESTS:-0} == 1 ]]; then
    printf 'SHA256=%s\r\nBytes=%d\r\n' "$(sha256sum <"$docroot/files/$name" | cut -d' ' -f1)" \
      "$file_size" >>"$manifest"
  fi
  printf 'url = "%s/files/%s"\noutput = "%s.bin"\n' "$base" "$name" "$name" >>"$curl_list"
done

# 10,000 entries and a record that already holds every one of their dates.
big_manifest=$docroot/uptodate$manifest_path
big_record=$shm/uptodate-update.ini
awk -v n="$up_to_date_entries" -v base="$base" 'BEGIN {
  for (i = 0; i < n; i++)
    printf "[e%05d]\r\nName=e%05d.bin\r\nDate=2024/01/01\r\nSize=4 KB\r\nURL=%s/files/f00000\r\n", i, i, base
}' >"$big_manifest"
awk -v n="$up_to_date_entries" 'BEGIN {
  for (i = 0; i < n; i++) printf "[e%05d_bin]\r\nDate=2024/01/01\r\n", i
}' >"$big_record"

# run_runner URL DIR: the check (and pass); stops the benchmark when a row
# did not end done.
run_runner() {
  if ! "$runner" "$1" "$2" 2>"$shm/runner.log"; then
    echo "check_pass_run failed:" >&2
    cat "$shm/runner.log" >&2
    exit 1
  fi
}

# fetch_with_curl DIR: the same addresses as the pass, in one curl process.
fetch_with_curl() { (cd "$1" && curl -s --fail --config "$curl_list"); }

# fresh_dir DIR: DIR, empty.
fresh_dir() { rm -rf "$1" && mkdir -p "$1"; }

# expect_files DIR WHO: stops the benchmark unless DIR holds every file, each
# of its full size.
expect_files() {
  local got
  got=$(find "$1" -name 'f*.bin' -size "${file_size}c" | wc -l)
  [[ $got -eq $files ]] || { echo "$2 wrote $got of $files files of $file_size B" >&2; exit 1; }
}

# wanted PART: true when CHECK_PASS_PARTS names PART.
wanted() { [[ $parts == *" $1 "* ]]; }

pass_pairs=$shm/pass.pairs
disk_times=$shm/disk.times
up_to_date_times=$shm/uptodate.times

if wanted tmpfs; then
  : >"$pass_pairs"
  for ((r = 0; r < runs; r++)); do
    fresh_dir "$shm/ours" && fresh_dir "$shm/curl"
    ours=$(elapsed_ns run_runner "$base$manifest_path" "$shm/ours/")
    theirs=$(elapsed_ns fetch_with_curl "$shm/curl")
    expect_files "$shm/ours" "the pass"
    expect_files "$shm/curl" "curl"
    record_pair "$pass_pairs" "$ours" "$theirs"
  done
  rm -rf "$shm/ours" "$shm/curl"
fi

if wanted disk; then
  : >"$disk_times"
  for ((r = 0; r < runs; r++)); do
    fresh_dir "$disk/ours"
    elapsed_ns run_runner "$base$manifest_path" "$disk/ours/" >>"$disk_times"
    expect_files "$disk/ours" "the pass"
  done
  rm -rf "$disk/ours"
fi

if wanted uptodate; then
  : >"$up_to_date_times"
  for ((r = 0; r < runs; r++)); do
    fresh_dir "$shm/uptodate"
    cp "$big_record" "$shm/uptodate/update.ini"
    elapsed_ns run_runner "$base/uptodate$manifest_path" "$shm/uptodate/" >>"$up_to_date_times"
    cmp -s "$big_record" "$shm/uptodate/update.ini" || {
      echo "the check changed update.ini" >&2
      exit 1
    }
  done
fi

if wanted tmpfs; then
  echo "check + pass of $files files of $file_size B into tmpfs, against curl fetching the same"
  echo "addresses in one process, in turns (goal: ratio <= 1.25):"
  report_pair_times "$pass_pairs" ours curl
fi
if wanted disk; then
  echo "the same pass into a directory under ${DISK_DIR:-/var/tmp}, every write synced:"
  report_times "$disk_times" ours
fi
if wanted uptodate; then
  echo "the check alone, $up_to_date_entries entries all up to date:"
  report_times "$up_to_date_times" ours
fi
