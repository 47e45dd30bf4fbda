#!/usr/bin/env bash
# The long run of the crash suite: kills the real program's --apply with
# SIGKILL at random moments (a release that also replaces the updater
# itself), at least 1,000 times unless told otherwise,
# checks the program directory after every kill and after every run that
# completes, and prints how many kills met each phase of the work.
#
#   bash scripts/crash-soak.sh [kills] [seed]
#
# It builds the test copy of the program in the debug build (SOAK_PRESET to
# change), whose manifest address is a fixed loopback port of that build
# tree: do not run it while that tree's tests run. Takes about 11 minutes
# for 1,000 kills on the development machine.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${SOAK_PRESET:-debug-unsigned}
kills=${1:-1000}

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target crash_soak moltaro-updater-loopback \
  moltaro-updater-loopback-next -j "$(nproc)"
exec "build/$preset/tests/console/crash_soak" "$kills" ${2:+"$2"}
