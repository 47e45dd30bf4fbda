#!/usr/bin/env bash
# Drives the Windows program, moltaro-updater.exe, under Wine on a virtual X
# server, as a user would, against a file server on 127.0.0.1:
#   1. an older install: Alt+C runs the check, which lists both files and
#      runs the pass; the box "升级已完成" comes up over the window, and once
#      it is confirmed the window closes and the program ends with status 0,
#      the files and update.ini updated;
#   2. the same install again: the check finds nothing newer, says
#      "已是最新版本，无须升级"; then Alt+X closes the window.
#   3. a program directory only an administrator may change: the program
#      starts itself once more with administrator rights ("runas", which
#      Wine runs without asking) and its marker argument and ends with 0;
#      that instance cannot write either, says so in a box (caption 信息)
#      and ends with 1, starting no third one, and nothing is written. Wine
#      lets every user write everywhere, so the test copy stands in for such
#      a directory with MOLTARO_TEST_READ_ONLY_PROGRAM_DIRECTORY; what is
#      shown is the restart, the rule against a loop and the box, not
#      Windows' own refusal.
# Exits 77 (skipped, with the reason) where Wine, Xvfb or xdotool is missing.
#
#   win32_window_test.sh PROGRAM.exe SERVER_URL WORK_DIR
set -euo pipefail
program=$1
server_url=$2
work=$3
caption='Moltaro软件--在线升级。'
# shellcheck source=scripts/wine-window-find.sh
source "$(dirname "$0")/../../scripts/wine-window-find.sh"

for tool in wine wineserver Xvfb xdotool python3 import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/setup.sh installs it)"
    exit 77
  fi
done
port=${server_url##*:}

fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/screen.png" ] || import -window root "$work/screen.png" 2>/dev/null || true
  exit 1
}

rm -rf -- "$work"
mkdir -p "$work/site/qv_new" "$work/site/files" "$work/program"
pids=()
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY
started=$SECONDS
bash "$(dirname "$0")/../../scripts/wine-window-prefix.sh"
echo "the Wine prefix took $((SECONDS - started)) s"

# The site: two files and a manifest dated 2024/5/1, in the zh-CN short date
# format Wine gives the program.
head -c 200000 /dev/urandom >"$work/site/files/kelvane.dll"
printf 'Moltaro bookkeeping\r\n' >"$work/site/files/readme.txt"
{
  printf '[app]\r\nName=kelvane.dll\r\nDate=2024/5/1\r\nSize=195K\r\nURL=%s/files/kelvane.dll\r\n' "$server_url"
  printf '[readme]\r\nName=readme.txt\r\nDate=2024/5/1\r\nSize=1K\r\nURL=%s/files/readme.txt\r\n' "$server_url"
} >"$work/site/qv_new/qv_update.txt"
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1) >"$work/server.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  python3 -c "import urllib.request as u; u.urlopen('$server_url/qv_new/qv_update.txt')" 2>/dev/null && break
  sleep 0.1
done

cp "$program" "$work/program/"
printf '[kelvane_dll]\r\nDate=2001/3/1\r\n' >"$work/program/update.ini"

# Starts the program, finds its window by the process id and focuses it.
start_window() {
  env LC_ALL=zh_CN.UTF-8 wine "$work/program/$(basename "$program")" &
  updater=$!
  pids+=("$updater")
  window=$(wine_window "$updater" "$caption" 60) || fail "no window came up"
  xdotool windowfocus --sync "$window"
}
# Waits for an information box (caption 信息) of the program and confirms it.
confirm_box() {
  wine_window "$updater" 信息 120 >/dev/null || fail "no information box came up ($1)"
  # The box takes the focus as it comes up; give it a moment to be drawn.
  sleep 0.5
  import -window root "$work/$1.png"
  xdotool key Return
}
# Waits up to 30 s for the program to end; fails unless it ended with 0.
expect_end() {
  for _ in $(seq 300); do kill -0 "$updater" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$updater" 2>/dev/null && fail "the program did not end ($1)"
  wait "$updater" || fail "the program ended with status $? ($1)"
}

started=$SECONDS
start_window
sleep 0.5
import -window root "$work/started.png"
xdotool key alt+c
confirm_box completed
expect_end "after the pass"
cmp -s "$work/site/files/kelvane.dll" "$work/program/kelvane.dll" || fail "kelvane.dll not downloaded"
cmp -s "$work/site/files/readme.txt" "$work/program/readme.txt" || fail "readme.txt not downloaded"
for key in kelvane_dll readme_txt; do
  tr -d '\r' <"$work/program/update.ini" | grep -A1 -x "\[$key\]" | grep -qx 'Date=2024/5/1' ||
    fail "update.ini holds no new date for $key: $(cat "$work/program/update.ini")"
done
echo "the check and the pass took $((SECONDS - started)) s"

started=$SECONDS
start_window
xdotool key alt+c
confirm_box up-to-date
kill -0 "$updater" 2>/dev/null || fail "the program ended after the up-to-date box"
xdotool windowfocus --sync "$window" key alt+x
expect_end "after Alt+X"
echo "the up-to-date check and the close took $((SECONDS - started)) s"

# The restarted instances, seen by the marker on their command lines, and
# the box of any of them.
marker=--restarted-elevated
restarted=()
note_restarts() {
  local pid
  for pid in $(pgrep -f -- "$marker" || true); do
    [[ " ${restarted[*]} " == *" $pid "* ]] || restarted+=("$pid")
  done
}
box_of_any() {
  local window
  for window in $(xdotool search --all --onlyvisible --class . 2>/dev/null); do
    if [ "$(xdotool getwindowname "$window" 2>/dev/null)" = 信息 ]; then
      echo "$window"
      return 0
    fi
  done
  return 1
}
started=$SECONDS
before=$(cd "$work/program" && ls -l --time-style=+%s.%N)
env LC_ALL=zh_CN.UTF-8 MOLTARO_TEST_READ_ONLY_PROGRAM_DIRECTORY=1 \
  wine "$work/program/$(basename "$program")" &
updater=$!
pids+=("$updater")
box=
for _ in $(seq 600); do
  note_restarts
  box=$(box_of_any) && break
  sleep 0.1
done
[ -n "$box" ] || fail "no box came up in the read-only directory"
expect_end "the first instance, after the restart"
sleep 0.5
import -window root "$work/administrator.png"
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 300); do
  note_restarts
  pgrep -f -- "$marker" >/dev/null || break
  sleep 0.1
done
pgrep -f -- "$marker" >/dev/null && fail "the restarted instance did not end after its box"
# A loop would start further instances now.
for _ in $(seq 20); do note_restarts; sleep 0.1; done
[ "${#restarted[@]}" -eq 1 ] || fail "${#restarted[@]} restarted instances, not one"
[ "$(cd "$work/program" && ls -l --time-style=+%s.%N)" = "$before" ] ||
  fail "the read-only directory was written"
echo "the restart and the box took $((SECONDS - started)) s"
echo "PASSED"
