#!/usr/bin/env bash
# Installs what is missing, checks that the tree is clean (scripts/lint.sh:
# formatting, the scripts, clang-tidy), then builds and runs every test: the
# normal build, the build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short run of each fuzz target.
#
# Every stage runs, also after one has failed, and a summary of them all ends
# the output; the exit status is 1 when any stage failed.
#
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs, and clang-tidy processes at a time
#                               (default: one per core)
set -uo pipefail
cd "$(dirname "$0")/.." || exit

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

summary=()
failed=0
began=$(date +%s)
# stage NAME COMMAND...: runs one stage and notes how it went. A command of a
# stage that fails ends that stage alone.
stage() {
  local name=$1
  shift
  echo "== $name =="
  local started=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - started))
  local outcome=passed
  if ((status != 0)); then
    outcome="FAILED (status $status)"
    failed=1
  fi
  summary+=("$(printf '  %-16s %3dm%02ds  %s' "$name" $((took / 60)) $((took % 60)) "$outcome")")
}

# Called by `stage`, where a failing step does not end the function by
# itself (errexit is off under ||): the steps are chained instead.
# shellcheck disable=SC2317
build_and_test() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

stage setup bash scripts/setup.sh tests
stage lint bash scripts/lint.sh
stage "debug tests" build_and_test debug-unsigned
stage "sanitize tests" build_and_test sanitize-unsigned
stage "windows tests" bash scripts/test-windows.sh
stage "fuzz smoke run" bash scripts/fuzz-smoke.sh

echo "== summary =="
printf '%s\n' "${summary[@]}"
# What each test suite skipped this time, and why (a machine without Wine, a
# display or mount namespaces skips some tests rather than failing them).
for preset in debug-unsigned sanitize-unsigned windows-debug-unsigned; do
  log=build/$preset/Testing/Temporary/LastTest.log
  if [[ ! -f $log ]] || (($(stat -c %Y "$log") < began)); then continue; fi
  skipped=$(bash scripts/skipped-tests.sh "build/$preset")
  [[ -z $skipped ]] || printf 'skipped in %s:\n%s\n' "$preset" "$skipped"
done
exit "$failed"
