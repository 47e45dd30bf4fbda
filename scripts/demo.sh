#!/usr/bin/env bash
# Tries the updater out on this machine. Makes a throwaway minisign key pair,
# builds the updater trusting its public key, moltaro-publish and the demo
# update server, publishes a first release into a site folder signed with that
# key and installs it in a program directory, publishes a second release that
# changes two files, serves the site on 127.0.0.1 as static files and starts
# the updater, which fetches the changed files as patches from the first
# release. It ends by showing the bytes that travelled.
# The key pair lives in demo-run/keys/ for this run only.
#
# With a display ($DISPLAY set) the update window comes up and you press
# "获取更新(&C)". Without one, the script starts a virtual X server, drives
# the window itself (Enter to check, Enter to confirm the final box) and saves
# screenshots under demo-run/screenshots/.
#
# Settings, from the environment:
#   DEMO_PORT       the server's port, built into the updater (default 8080)
#   DEMO_BUILD_DIR  where to build (default build/demo)
#   DEMO_DELAY_MS   pause before each 4 KiB piece of a download, so the bars
#                   can be watched (default 150)
#   DEMO_TARGET     linux (default), or windows: the updater cross-built for
#                   Windows (moltaro-updater.exe, in DEMO_WINDOWS_BUILD_DIR,
#                   default build/demo-windows) runs under Wine in the zh-CN
#                   locale, in a Wine prefix of the demo's own, on a virtual X
#                   server; Alt+C starts the check, screenshots as above
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${DEMO_PORT:-8080}
build=${DEMO_BUILD_DIR:-$root/build/demo}
delay_ms=${DEMO_DELAY_MS:-150}
target=${DEMO_TARGET:-linux}
windows_build=${DEMO_WINDOWS_BUILD_DIR:-$root/build/demo-windows}
case $target in
  linux | windows) ;;
  *)
    echo "demo: DEMO_TARGET is linux or windows, not '$target'" >&2
    exit 1
    ;;
esac
run=$root/demo-run

# The window's texts are Chinese: under a locale that cannot write them (the
# POSIX one of a fresh root shell) they would reach the X server garbled. The
# caller's locale stays when it is UTF-8, else everything below runs in
# C.UTF-8; the dates the updater reads follow whichever it is.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi

bash scripts/setup.sh demo
# The cross compiler, its libraries and Wine: the Windows layer alone, not
# the test tools.
[ "$target" = windows ] && bash scripts/setup.sh windows
rm -rf "$run"
mkdir -p "$run/keys" "$run/release/data" "$run/program/data" "$run/screenshots"

echo "== making a throwaway signing key pair in $run/keys =="
# -W: no password, so the script can sign without a prompt. A vendor keeps its
# secret key offline and protected; this one is gone with the next run.
minisign -G -W -p "$run/keys/demo.pub" -s "$run/keys/demo.key" >/dev/null
public_key=$(sed -n 2p "$run/keys/demo.pub")
echo "public key: $public_key"

echo "== building the updater, moltaro-publish and the demo server in $build =="
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_DEMO=ON \
  -DUPDATER_SERVER_URL="http://127.0.0.1:${port}" -DUPDATER_TRUSTED_KEYS="$public_key" >/dev/null
cmake --build "$build" --target moltaro-updater moltaro-publish demo_server \
  -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "$target" = windows ]; then
  echo "== cross-building moltaro-updater.exe in $windows_build =="
  windows_deps=$(bash scripts/windows-deps.sh)
  cmake -S "$root" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
    -DUPDATER_WINDOWS_DEPS="$windows_deps" -DCMAKE_BUILD_TYPE=Debug -DUPDATER_BUILD_TESTS=OFF \
    -DUPDATER_BUILD_WINDOW=ON -DUPDATER_SERVER_URL="http://127.0.0.1:${port}" \
    -DUPDATER_TRUSTED_KEYS="$public_key" >/dev/null
  cmake --build "$windows_build" --target moltaro-updater \
    -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi

# Publish as a vendor would: every file at a content address below site/files/,
# with its compressed copy and, for a changed file, its patch from the release
# before; the manifest in site/qv_new/ dated today in the clients' short date
# format, signed with the throwaway key and checked against its public key.
date_format=$(locale d_fmt)
clients=linux
# Windows clients read names in code page 936 and dates as zh-CN's yyyy/M/d.
[ "$target" = windows ] && date_format=zh_CN && clients=windows
publish() {
  "$build/publish/moltaro-publish" build --release "$run/release" \
    --base-url "http://127.0.0.1:${port}/" --site "$run/site" --date-format "$date_format" \
    --clients "$clients" --sign "$run/keys/demo.key" --key "$run/keys/demo.pub"
  "$build/publish/moltaro-publish" verify --site "$run/site" --key "$run/keys/demo.pub" \
    --date-format "$date_format"
  echo "the site verifies"
}

# rates YEAR...: a line of exchange rates for every day of these years.
rates() {
  for year in "$@"; do
    for month in $(seq 1 12); do
      for day in $(seq 1 28); do
        printf '%d-%02d-%02d,CNY,USD,7.%04d\n' "$year" "$month" "$day" "$((RANDOM % 10000))"
      done
    done
  done
}

echo "== the first release, published into $run/site and installed in $run/program =="
# The application itself, its data and a read-me.
head -c 98304 /dev/urandom >"$run/release/kelvane.dll"
rates 2021 2022 2023 >"$run/release/data/rates.csv"
printf 'Moltaro bookkeeping\nThis release brings new exchange rates.\n' >"$run/release/readme.txt"
publish
# The installed program: the first release as its installer lays it out, with
# the record an installer ships (Date and SHA256 of each file), and the updater
# itself (it works in the directory it runs from, so it is copied).
cp -R "$run/release/." "$run/program/"
"$build/publish/moltaro-publish" record --site "$run/site" --install "$run/program"
if [ "$target" = windows ]; then
  cp "$windows_build/window/win32/moltaro-updater.exe" "$run/program/"
else
  cp "$build/window/moltaro-updater" "$run/program/"
fi

echo "== the second release, published the same day =="
# A fix changes a few bytes of the application, the rates of 2024 are added,
# the read-me stays. The two changed files get patches from the first release.
# A help file is new: it travels whole, long enough on the throttled server
# for the bars to be seen part-way.
printf 'the fixed routine' | dd of="$run/release/kelvane.dll" bs=1 seek=40000 conv=notrunc 2>/dev/null
rates 2024 >>"$run/release/data/rates.csv"
head -c 196608 /dev/urandom >"$run/release/help.chm"
# The signature's timestamp must be later than the first release's.
sleep 1
publish

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

echo "== starting the demo server on 127.0.0.1:$port =="
"$build/demo/demo_server" --port "$port" --site "$run/site" --delay-ms "$delay_ms" \
  >"$run/demo_server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
# Once it accepts connections, the server's first line names its address.
server_url=
for _ in $(seq 100); do
  server_url=$(sed -n '1s/^demo_server: listening on \([^ ]*\) for .*/\1/p' "$run/demo_server.log")
  [ -n "$server_url" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$run/demo_server.log" >&2
    echo "demo: the server did not start (is port $port taken? set DEMO_PORT)" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$server_url" ]; then
  echo "demo: the server did not say where it listens" >&2
  exit 1
fi
# The address built into the updater: the server plus the manifest's path,
# as the engine has it built in.
manifest_path=$(sed -n 's/.*kManifestPath\[\] = "\(.*\)";/\1/p' "$root/update/built_in_names.h")
manifest_url=${server_url%/}$manifest_path
echo "manifest, $manifest_url:"
curl -s "$manifest_url" | sed 's/^/  /'
echo "signature, $manifest_url.minisig:"
curl -s "$manifest_url.minisig" | sed 's/^/  /'

# wait_until_arriving FILE: returns once a part of FILE has been arriving in
# the program directory for a moment (its temporary file has bytes), so that
# a screenshot shows the pass half way; after 60 s it returns all the same.
wait_until_arriving() {
  local part
  for _ in $(seq 600); do
    for part in "$run/program/$1".moltaro-updater-*; do
      if [ -s "$part" ]; then
        sleep 1
        return
      fi
    done
    sleep 0.1
  done
}

# A virtual X server for the updater's windows, as DISPLAY.
start_virtual_display() {
  : >"$run/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$run/xvfb.display" \
    >"$run/xvfb.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$run/xvfb.display" ] && break
    sleep 0.1
  done
  display_number=$(head -1 "$run/xvfb.display")
  if [ -z "$display_number" ]; then
    echo "demo: the virtual X server did not start; its log is $run/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display_number"
}

if [ "$target" = windows ]; then
  echo "== running moltaro-updater.exe under Wine on a virtual X server =="
  start_virtual_display
  export WINEPREFIX=$run/wine-prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES=winemenubuilder.exe=d
  trap 'cleanup; wineserver -k 2>/dev/null || true' EXIT
  bash scripts/wine-window-prefix.sh

  env LC_ALL=zh_CN.UTF-8 wine "$run/program/moltaro-updater.exe" &
  updater_pid=$!
  pids+=("$updater_pid")
  # shellcheck source=scripts/wine-window-find.sh
  source scripts/wine-window-find.sh
  window=$(wine_window "$updater_pid" 'Moltaro软件--在线升级。' 60)
  xdotool windowfocus --sync "$window"
  sleep 0.5
  import -window "$window" "$run/screenshots/1-started.png"
  xdotool key alt+c
  wait_until_arriving help.chm
  import -window root "$run/screenshots/2-during-the-pass.png"
  # The box takes the focus as it comes up; Enter confirms it, and the
  # window closes.
  wine_window "$updater_pid" 信息 300 >/dev/null
  sleep 0.5
  import -window root "$run/screenshots/3-completed.png"
  xdotool key Return
  wait "$updater_pid" && status=0 || status=$?
  echo "the updater ended with status $status"
  echo "screenshots:"
  find "$run/screenshots" -type f | sort | sed 's/^/  /'
elif [ -n "${DISPLAY:-}" ]; then
  echo "== starting the updater: press 获取更新(&C) =="
  "$run/program/moltaro-updater"
else
  echo "== no display: running the updater on a virtual X server =="
  start_virtual_display

  # wait_for_window WHAT EXCEPT [SECONDS]: prints the id of a visible window of
  # the updater other than EXCEPT once one is up; ends the demo saying so when
  # none comes within SECONDS (default 60) or the updater ends first.
  wait_for_window() {
    local what=$1 except=$2 seconds=${3:-60} id
    for _ in $(seq $((seconds * 10))); do
      for id in $(xdotool search --onlyvisible --pid "$updater_pid" 2>/dev/null); do
        if [ "$id" != "$except" ]; then
          echo "$id"
          return
        fi
      done
      kill -0 "$updater_pid" 2>/dev/null || break
      sleep 0.1
    done
    local state="still runs"
    kill -0 "$updater_pid" 2>/dev/null || state="has ended"
    echo "demo: $what did not come up within $seconds s (the updater $state);" \
      "its messages are in $run/updater.log" >&2
    exit 1
  }

  "$run/program/moltaro-updater" 2>"$run/updater.log" &
  updater_pid=$!
  pids+=("$updater_pid")
  # The updater's windows are found by its process id; Qt's hidden
  # group-leader window is never visible. The main window is the first to
  # come up, the final box the next.
  window=$(wait_for_window "the update window" "")
  xdotool windowfocus --sync "$window"
  sleep 0.5
  import -window "$window" "$run/screenshots/1-started.png"

  # Enter presses the focused 获取更新(&C); the throttled server keeps the
  # new help file coming long enough to catch the pass half way.
  xdotool key Return
  wait_until_arriving help.chm
  import -window "$window" "$run/screenshots/2-during-the-pass.png"

  box=$(wait_for_window "the box that ends the pass" "$window" 300)
  sleep 0.5
  import -window root "$run/screenshots/3-completed.png"
  xdotool windowfocus --sync "$box" key Return
  wait "$updater_pid" && status=0 || status=$?
  echo "the updater ended with status $status"
  echo "screenshots:"
  find "$run/screenshots" -type f | sort | sed 's/^/  /'
fi

# What the second release cost on the wire: the server's log names every
# file asked for; a patch or a compressed copy stands beside the plain file.
echo "== bytes on the wire for the second release =="
sent_total=0
plain_total=0
patched_sent=0
patched_plain=0
while read -r method path status; do
  if [ "$method" != GET ] || [ "$status" != 200 ]; then continue; fi
  case $path in
    /files/*.zstpatch) way="patch" ;;
    /files/*.zst) way="compressed copy" ;;
    /files/*) way="plain file" ;;
    *) continue ;;
  esac
  plain_path=${path%%.from-*}
  plain_path=${plain_path%.zst}
  sent=$(stat -c %s "$run/site$path")
  plain=$(stat -c %s "$run/site$plain_path")
  sent_total=$((sent_total + sent))
  plain_total=$((plain_total + plain))
  if [ "$way" = patch ]; then
    patched_sent=$((patched_sent + sent))
    patched_plain=$((patched_plain + plain))
  fi
  printf '  %s: %d of %d bytes, as its %s\n' "${plain_path##*/}" "$sent" "$plain" "$way"
done <"$run/demo_server.log"
share() {
  awk -v what="$1" -v sent="$2" -v plain="$3" \
    'BEGIN { if (plain > 0) printf "  %s: %d of %d bytes (%.1f %%)\n", what, sent, plain, sent * 100 / plain }'
}
share "the changed files, as patches" "$patched_sent" "$patched_plain"
share "together, with the new file" "$sent_total" "$plain_total"

echo "== the program directory now =="
for file in kelvane.dll data/rates.csv readme.txt help.chm; do
  if cmp -s "$run/release/$file" "$run/program/$file"; then
    echo "  $file: the released version"
  else
    echo "  $file: not the released version"
  fi
done
echo "update.ini:"
sed 's/\r$//; s/^/  /' "$run/program/update.ini"
