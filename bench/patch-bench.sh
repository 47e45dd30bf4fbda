#!/usr/bin/env bash
# A patch release against the plain download and against curl --compressed,
# on two real releases of a library: Debian's libcurl4 7.88.1-10+deb12u5 and
# +deb12u15 (libcurl.so.4.8.0, ten security updates apart) and libssl3
# 3.0.20-1~deb12u2 and 3.0.22-1~deb12u2 (libcrypto.so.3, two point releases
# apart).
#
# For each pair it publishes the old file, then the new one, with
# moltaro-publish into a site served by nginx on 127.0.0.1 (the new file gets
# its compressed copy and its patch from the old one; a gzip -9 copy beside
# it serves curl --compressed, through nginx's gzip_static). Then, into a
# target that holds the old file, in turns, it fetches the new file:
#   plain:  download_one offered the plain file alone;
#   zstd:   download_one offered the compressed copy;
#   patch:  download_one offered the compressed copy and the patch;
#   curl:   curl --compressed of the plain file.
# All through bench/delay_proxy at BENCH_MBIT Mbit/s (default 20) with
# BENCH_RTT_MS of round trip (default 20), then plain and patch once more
# straight on loopback, where the decode's cost shows. It prints the bytes of
# each body, and the median, min and max wall times with the per-turn ratios
# to the plain download. Goals: a patch in at most 15 % of the plain bytes and
# 0.25 of the plain time at 20 Mbit/s; on loopback the patch at most 1.10 of
# the plain time.
#
#   bash bench/patch-bench.sh
#
# The packages are fetched with apt-get download into PATCH_BENCH_CACHE
# (default ~/.cache/moltaro-updater/patch-bench), never into the repository.
# BUILD_DIR chooses where the release build goes (default
# build/bench-unsigned); BENCH_RUNS sets the turns per pair (default 11).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-11}
build_dir=${BUILD_DIR:-build/bench-unsigned}
cache=${PATCH_BENCH_CACHE:-$HOME/.cache/moltaro-updater/patch-bench}
mbit=${BENCH_MBIT:-20}
rtt_ms=${BENCH_RTT_MS:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/patch-bench.XXXXXX")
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

# name package old-version new-version file-in-the-package
pairs=(
  "libcurl libcurl4 7.88.1-10+deb12u5 7.88.1-10+deb12u15 usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0"
  "libcrypto libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 usr/lib/x86_64-linux-gnu/libcrypto.so.3"
)

echo "== the packages, in $cache =="
mkdir -p "$cache"
# extract PACKAGE VERSION PATH OUT: the file at PATH of the package's .deb.
extract() {
  local deb
  deb=$(find "$cache" -name "${1}_${2}_*.deb" | head -n 1)
  if [[ -z $deb ]]; then
    (cd "$cache" && apt-get download "$1=$2" >/dev/null 2>&1) || {
      echo "patch-bench: apt-get download $1=$2 failed" >&2
      exit 1
    }
    deb=$(find "$cache" -name "${1}_${2}_*.deb" | head -n 1)
  fi
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$3" >"$4"
}

echo "== release build of moltaro-publish, download_one and delay_proxy in $build_dir =="
cmake --preset bench-unsigned -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target moltaro-publish download_one delay_proxy >/dev/null
publish=$build_dir/publish/moltaro-publish
download_one=$build_dir/bench/download_one

mkdir -p "$work/www"
NGINX_HTTP_LINES="gzip_static on;" start_nginx "$work/www"
"$build_dir/bench/delay_proxy" 0 "127.0.0.1:$NGINX_PORT" "$rtt_ms" "$mbit" >"$work/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do
  [[ -s $work/proxy.port ]] && break
  sleep 0.05
done
proxy_port=$(head -n 1 "$work/proxy.port")
manifest_path=$(sed -n 's/.*kManifestPath\[\] = "\(.*\)";/\1/p' update/built_in_names.h)

# value SECTION_TEXT KEY: the key's value in the manifest text of one file.
value() { sed -n "s/^$2=//p" <<<"$1"; }

# fetch_ours WAY BASE: download_one offered what WAY takes, from the site at
# BASE; the way the file came goes to $work/came.
fetch_ours() {
  local way=$1 at=$2
  local -a args=("$download_one" "${url/$base/$at}" "$target" "$sha256" "$bytes")
  case $way in
    plain) args+=(- 0) ;;
    zstd) args+=("${zstd_url/$base/$at}" "$zstd_bytes") ;;
    patch)
      args+=("${zstd_url/$base/$at}" "$zstd_bytes" "$patch_base" "${patch_url/$base/$at}"
        "$patch_bytes")
      ;;
  esac
  "${args[@]}" >"$work/came"
}

# fetch WAY BASE: lays the old file out as the target and fetches the new
# one the way WAY names; prints the wall time in ns. Stops the benchmark when
# the target is not the new file, or the file came another way.
fetch() {
  local way=$1 at=$2 ns expected
  cp "$work/$name/old/$file" "$target"
  if [[ $way == curl ]]; then
    ns=$(elapsed_ns curl -sf --compressed -o "$target" "${url/$base/$at}")
  else
    ns=$(elapsed_ns fetch_ours "$way" "$at")
    expected=$way
    [[ $way == zstd ]] && expected=compressed
    if [[ $(cat "$work/came") != "$expected" ]]; then
      echo "patch-bench: asked for $way, the file came as $(cat "$work/came")" >&2
      exit 1
    fi
  fi
  cmp -s "$target" "$work/$name/new/$file" || {
    echo "patch-bench: $way did not deliver the new file" >&2
    exit 1
  }
  echo "$ns"
}

# ratio A B: A / B to three places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

for pair in "${pairs[@]}"; do
  read -r name package old_version new_version path <<<"$pair"
  file=$(basename "$path")
  echo
  echo "== $name: $file of $package $old_version and $new_version =="
  mkdir -p "$work/$name/old" "$work/$name/new" "$work/$name/target"
  extract "$package" "$old_version" "$path" "$work/$name/old/$file"
  extract "$package" "$new_version" "$path" "$work/$name/new/$file"
  site=$work/www/$name
  base="http://127.0.0.1:$NGINX_PORT/$name/"
  publish_started=$(now_ns)
  "$publish" build --release "$work/$name/old" --base-url "$base" --site "$site" --clients linux \
    --date-format zh_CN >/dev/null
  "$publish" build --release "$work/$name/new" --base-url "$base" --site "$site" \
    --date-format zh_CN >/dev/null
  echo "published both releases in $((($(now_ns) - publish_started) / 1000000)) ms"
  section=$(tr -d '\r' <"$site$manifest_path")
  sha256=$(value "$section" SHA256)
  bytes=$(value "$section" Bytes)
  url=$(value "$section" URL)
  zstd_url=$(value "$section" ZstdURL)
  zstd_bytes=$(value "$section" ZstdBytes)
  patch_base=$(value "$section" PatchBase)
  patch_url=$(value "$section" PatchURL)
  patch_bytes=$(value "$section" PatchBytes)
  if [[ -z $patch_url ]]; then
    echo "patch-bench: the site offers no patch for $file" >&2
    exit 1
  fi
  plain_path=$site/files/$sha256/$file
  gzip -9 -k "$plain_path"
  gzip_bytes=$(stat -c %s "$plain_path.gz")

  target=$work/$name/target/$file
  curl_bytes=$(curl -s --compressed -o /dev/null -w '%{size_download}' "$base${url#"$base"}")
  echo "bytes of the body:"
  printf '  plain  %9d\n' "$bytes"
  printf '  zstd   %9d  %.1f %% of plain (the compressed copy)\n' "$zstd_bytes" \
    "$(ratio "$((zstd_bytes * 100))" "$bytes")"
  printf '  patch  %9d  %.1f %% of plain (goal: 15 %% or less)\n' "$patch_bytes" \
    "$(ratio "$((patch_bytes * 100))" "$bytes")"
  printf '  curl   %9d  %.1f %% of plain (curl --compressed: gzip -9, served as it is)\n' \
    "$curl_bytes" "$(ratio "$((curl_bytes * 100))" "$bytes")"
  [[ $curl_bytes == "$gzip_bytes" ]] || echo "  (the gzip copy has $gzip_bytes bytes)"

  for where in proxy loopback; do
    port=$proxy_port
    ways=(plain zstd patch curl)
    if [[ $where == loopback ]]; then
      port=$NGINX_PORT
      ways=(plain patch)
    fi
    at="http://127.0.0.1:$port/$name/"
    for way in "${ways[@]}"; do : >"$work/$name.$where.$way"; done
    for ((turn = 0; turn < runs; turn++)); do
      for way in "${ways[@]}"; do
        ns=$(fetch "$way" "$at")
        echo "$ns" >>"$work/$name.$where.$way"
      done
    done
    if [[ $where == proxy ]]; then
      echo "through delay_proxy at $mbit Mbit/s, $rtt_ms ms round trip, $runs turns:"
    else
      echo "on loopback, $runs turns (goal: patch/plain 1.10 or less):"
    fi
    for way in "${ways[@]}"; do
      [[ $way == plain ]] && continue
      paste -d' ' "$work/$name.$where.$way" "$work/$name.$where.plain" >"$work/pairs"
      echo " $way against plain:"
      report_pair_times "$work/pairs" "$way" plain
    done
  done
done
