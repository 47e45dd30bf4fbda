#!/usr/bin/env bash
# Installs what is missing, checks that the tree is clean (scripts/lint.sh:
# formatting, the scripts, clang-tidy), then builds and runs every test: the
# normal build, the build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

echo "== lint =="
bash scripts/lint.sh

for preset in debug-unsigned sanitize-unsigned; do
  echo "== $preset build =="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done

echo "== windows build, tests under Wine =="
bash scripts/test-windows.sh

if [ -f scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke run =="
  bash scripts/fuzz-smoke.sh
fi
