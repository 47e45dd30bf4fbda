#!/usr/bin/env bash
# Checks that the tree is clean, and fails on the first kind of finding:
#   1. clang-format: every tracked C++ source is formatted as .clang-format says;
#   2. shellcheck: the scripts (every tracked *.sh and .ci/run);
#   3. clang-tidy: the checks in .clang-tidy over every tracked C++ source,
#      each compiled as the compile database (compile_commands.json) says.
#
#   LINT_BUILD_DIR  where the compile database is made (default build/lint)
#   LINT_JOBS       clang-tidy processes at a time (default:
#                   CMAKE_BUILD_PARALLEL_LEVEL, else one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LINT_BUILD_DIR:-build/lint}
jobs=${LINT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

mapfile -t cxx_sources < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
# The window's sources take clang-tidy longest (Qt's headers): they start
# first, and the rest fill in beside them. The profile oracle and the Windows
# sources (*_win.cpp, their tests, the Windows test support and the Windows
# window, window/win32/, with its tests) are built by the MinGW compiler,
# outside this Linux compile database; the trusted key check under cmake/ is
# built while configuring, outside it too.
mapfile -t units < <(git ls-files 'window/*.cpp' 'tests/window/*.cpp' ':!window/win32/' \
  ':!tests/window/win32/'
  git ls-files '*.cpp' ':!window/' ':!tests/window/' ':!tests/platform/profile_oracle/oracle_main.cpp' \
    ':!cmake/' ':!*_win.cpp' ':!*_win_test.cpp' ':!tests/support/windows_files.cpp')

echo "== clang-format =="
clang-format --dry-run --Werror "${cxx_sources[@]}"

echo "== shellcheck =="
# -x follows the scripts' "source" lines, which name files from the root.
shellcheck -x "${scripts[@]}"

echo "== clang-tidy =="
# A compile database holding every program of the tree: the window, the tests,
# the demo server, the benchmarks and the fuzz targets. It is made with clang,
# so that clang-tidy is handed flags it knows. Nothing is compiled; only the
# Qt sources made from the window's headers and form are generated, as the
# window's sources include them.
cmake --preset debug-unsigned -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DUPDATER_BUILD_BENCH=ON \
  -DUPDATER_BUILD_FUZZ=ON -DCMAKE_GLOBAL_AUTOGEN_TARGET=ON >/dev/null
cmake --build "$build" --target autogen >/dev/null

# One clang-tidy per source file, $jobs at a time; each writes to a log of its
# own so that their findings do not interleave. The whole run takes minutes:
# a line per finished file shows how far it is.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
echo "clang-tidy: ${#units[@]} files, $jobs at a time"
# shellcheck disable=SC2016 # the inner shell expands its own arguments
printf '%s\n' "${units[@]}" | xargs -P "$jobs" -I '{}' sh -c '
  log="$3/$(echo "$2" | tr / _).log"
  clang-tidy --quiet --warnings-as-errors="*" -p "$1" "$2" >"$log" 2>&1 && outcome= || outcome=" (findings)"
  echo >>"$3/finished"
  echo "clang-tidy: $(wc -l <"$3/finished")/$4 $2$outcome"
  test -z "$outcome"' sh "$build" '{}' "$logs" "${#units[@]}" || status=$?

# A header's finding is reported by every source that includes it: show each
# once, with the lines that follow it.
awk '
  FNR == 1 { show = 1 }
  / warnings? generated\.$/ { next }
  /^[^ ].*:[0-9]+:[0-9]+: (warning|error|fatal error): / { show = !seen[$0]++ }
  show { print }' "$logs"/*.log
if ((status != 0)); then
  echo "lint: clang-tidy reported the findings above" >&2
  exit 1
fi
echo "lint: clean"
