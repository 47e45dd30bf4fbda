#!/usr/bin/env bash
# Cross-builds the updater for Windows (preset windows-debug-unsigned, with
# MinGW-w64) and runs its tests under Wine:
#   1. scripts/windows-deps.sh: the cross-built libraries, reused from the
#      cache when they are there;
#   2. configure and build the preset;
#   3. a fresh Wine prefix inside the build tree, with one wineserver kept up
#      for the whole run (each test program then starts in a fraction of a
#      second instead of seconds) and shut down at the end;
#   4. ctest, each test program run through Wine's loader (the toolchain's
#      emulator), in the zh-CN locale the users have (code page 936).
# A test Wine cannot support says so as a skip with its reason.
#
# Prints how long each step took. CMAKE_BUILD_PARALLEL_LEVEL sets the build's
# jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=windows-debug-unsigned
build=$PWD/build/$preset
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

step_start=$SECONDS
step_done() { echo "test-windows: $1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

# These programs are tests, never shipped: a libzstd from an older source
# than the installed one (when the archive cannot deliver that) is good
# enough for them, and a release build goes without it. The tests
# take zstd whenever the libraries have it, and build the program and its
# window (-U drops an earlier choice left in the build tree's cache, such as
# the window being off before the program linked for Windows).
deps=$(WINDOWS_DEPS_OLDER_ZSTD=${WINDOWS_DEPS_OLDER_ZSTD:-1} bash scripts/windows-deps.sh)
step_done "the libraries ($deps)"
cmake --preset "$preset" -DUPDATER_WINDOWS_DEPS="$deps" -UUPDATER_WITH_ZSTD -UUPDATER_BUILD_WINDOW
step_done "configuring"
cmake --build --preset "$preset" -j "$jobs"
step_done "building"

# The same environment as the test preset's, for the prefix's start too.
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No menu entries or file associations written into $HOME.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
# Wine takes the code page (936) and the date format from LC_ALL, but names
# its files on the host in the host's character set: without glibc's zh_CN
# locale that is ASCII, and every file name with a Chinese character fails
# (ERROR_FILE_NOT_FOUND). The locale is compiled into the build tree, once,
# and found through LOCPATH (so is the test preset's); it is handed to Wine
# alone, so that this shell's own tools are not affected.
export LOCPATH=$build/locale
if [[ ! -d $LOCPATH/zh_CN.UTF-8 ]]; then
  mkdir -p -- "$LOCPATH"
  localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8"
fi
zh_cn=(env LC_ALL=zh_CN.UTF-8)

rm -rf -- "$WINEPREFIX"
mkdir -p -- "$WINEPREFIX"
# A virtual X server for the tests that make windows, started before the
# prefix (its services take the display they find); without Xvfb those tests
# skip and say why.
unset DISPLAY
xvfb=
if command -v Xvfb >/dev/null; then
  rm -f -- "$build/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$build/xvfb-display" \
    >"$build/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $build/xvfb-display ]] && break; sleep 0.1; done
  DISPLAY=":$(head -n 1 "$build/xvfb-display")"
  export DISPLAY
fi
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
}
trap stop_wine EXIT
wineserver -p
# Making the prefix starts Wine's services; their output goes to a file, as
# they outlive the command (a pipe would stay open as long as they run).
"${zh_cn[@]}" wine wineboot --init >"$build/wine-prefix.log" 2>&1
step_done "a fresh Wine prefix"

ctest --preset "$preset"
step_done "the tests under Wine"
