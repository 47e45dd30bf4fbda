#!/usr/bin/env bash
# Times the Windows program (moltaro-updater.exe --apply, run under Wine)
# against the curl command line on Linux, in turns (ours, curl, ours, ...),
# each side fetching from the same nginx on 127.0.0.1 into /dev/shm:
#   P1: one file of 1 GiB, the manifest giving its SHA256 and Bytes; curl
#       fetches it with -s -o and checks nothing;
#   P4: 1,000 files of 4 KiB, each with SHA256 and Bytes, against one curl
#       process fetching the same addresses into the same names.
# Our side is the whole program: Wine's start of a process (with a
# wineserver kept up), the manifest, the check, the pass and the record.
# Prints median, min and max of both sides and of the per-pair ratios.
#
#   bash bench/wine-bench.sh
#
# The program has its server built in, so the build is configured with the
# address nginx is then started on (BENCH_PORT, default 28417). BUILD_DIR
# chooses the release build (default build/wine-bench-unsigned; the Wine
# prefix lives in it); P1_RUNS and P4_RUNS set the pairs (default 5 and 7);
# JOBS the build's jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

port=${BENCH_PORT:-28417}
build=$PWD/${BUILD_DIR:-build/wine-bench-unsigned}
p1_runs=${P1_RUNS:-5}
p4_runs=${P4_RUNS:-7}
small_files=1000
small_size=4096
manifest_path=$(sed -n 's/.*kManifestPath\[\] = "\(.*\)";/\1/p' update/built_in_names.h)

echo "== release build for Windows in $build, server http://127.0.0.1:$port =="
cmake --preset windows -B "$build" -DCMAKE_BUILD_TYPE=Release -DUPDATER_ALLOW_UNSIGNED=ON \
  -DUPDATER_BUILD_TESTS=OFF -DUPDATER_SERVER_URL="http://127.0.0.1:$port" >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target moltaro-updater >/dev/null
exe=$(find "$build" -name moltaro-updater.exe -print -quit)

work=$(mktemp -d /dev/shm/wine-bench.XXXXXX)
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
# shellcheck source=bench/nginx.sh
source bench/nginx.sh
# shellcheck source=bench/pairs.sh
source bench/pairs.sh

# The users' locale (code page 936, dates yyyy/M/d), compiled once into the
# build tree as scripts/test-windows.sh does; the names here are ASCII.
export LOCPATH=$build/locale
[[ -d $LOCPATH/zh_CN.UTF-8 ]] || { mkdir -p "$LOCPATH" && localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8"; }
mkdir -p "$WINEPREFIX"
wineserver -p
LC_ALL=zh_CN.UTF-8 wine wineboot --init >"$build/wine-prefix.log" 2>&1
# One untimed start, so that the first pair does not pay for Wine's first.
wine "$exe" --version >/dev/null 2>&1

docroot=$work/www
mkdir -p "$docroot/files" "$docroot$(dirname "$manifest_path")"
NGINX_FIXED_PORT=$port start_nginx "$docroot"
base=http://127.0.0.1:$port

# apply: the program updates its own directory, $work/ours.
apply() { LC_ALL=zh_CN.UTF-8 wine "$work/ours/moltaro-updater.exe" --apply >"$work/ours.log" 2>&1; }
# run_ours: apply, in an empty program directory with the program copied in.
run_ours() {
  rm -rf "$work/ours" && mkdir "$work/ours" && cp "$exe" "$work/ours/"
  elapsed_ns apply || {
    echo "wine-bench: --apply failed:" >&2
    cat "$work/ours.log" >&2
    exit 1
  }
}
# run_curl ARGS...: curl in an empty directory.
run_curl() {
  rm -rf "$work/curl" && mkdir "$work/curl"
  (cd "$work/curl" && elapsed_ns curl -s --fail "$@")
}
# manifest_entry NAME: the manifest section of files/NAME.
manifest_entry() {
  local file=$docroot/files/$1
  printf '[%s]\r\nName=%s\r\nDate=2024/01/01\r\nSize=%d KB\r\nURL=%s/files/%s\r\nSHA256=%s\r\nBytes=%d\r\n' \
    "$1" "$1" $(($(stat -c %s "$file") / 1024)) "$base" "$1" \
    "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %s "$file")"
}
# expect_same DIR WHO: stops the benchmark unless DIR holds every served file.
expect_same() {
  local name
  for name in "$docroot"/files/*; do
    cmp -s "$name" "$1/${name##*/}" || { echo "wine-bench: $2 lacks ${name##*/}" >&2; exit 1; }
  done
}

echo "== P1: 1 GiB with SHA256 and Bytes, $p1_runs pairs =="
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$docroot/files/big.bin"
manifest_entry big.bin >"$docroot$manifest_path"
curl -s -o /dev/null "$base/files/big.bin" # both meet the file in the page cache
: >"$work/p1.pairs"
for ((i = 0; i < p1_runs; i++)); do
  ours=$(run_ours)
  expect_same "$work/ours" ours
  theirs=$(run_curl -o big.bin "$base/files/big.bin")
  expect_same "$work/curl" curl
  record_pair "$work/p1.pairs" "$ours" "$theirs"
done
rm -f "$docroot/files/big.bin"
rm -rf "$work/ours" "$work/curl"

echo "== P4: $small_files files of $small_size B with SHA256 and Bytes, $p4_runs pairs =="
head -c $((small_files * small_size)) /dev/urandom |
  split -b "$small_size" -d -a 5 --additional-suffix=.bin - "$docroot/files/f"
: >"$docroot$manifest_path"
: >"$work/curl.list"
for file in "$docroot"/files/*; do
  manifest_entry "${file##*/}" >>"$docroot$manifest_path"
  printf 'url = "%s/files/%s"\noutput = "%s"\n' "$base" "${file##*/}" "${file##*/}" >>"$work/curl.list"
done
: >"$work/p4.pairs"
for ((i = 0; i < p4_runs; i++)); do
  ours=$(run_ours)
  expect_same "$work/ours" ours
  theirs=$(run_curl --config "$work/curl.list")
  expect_same "$work/curl" curl
  record_pair "$work/p4.pairs" "$ours" "$theirs"
done

echo "P1, 1 GiB held to its SHA256 and Bytes, wine moltaro-updater.exe --apply against curl -s -o:"
report_pair_times "$work/p1.pairs" ours curl
echo "P4, $small_files files of $small_size B with SHA256 and Bytes, the same against one curl process:"
report_pair_times "$work/p4.pairs" ours curl
echo "load: $(uptime)"
