#!/usr/bin/env bash
# A long round of the differential profile test: our IniFile and the Windows
# profile functions (run under Wine) answer the same requests about many
# generated files. Prints the counts of files, listings, reads and writes,
# of equal answers and of the differences in each documented class
# (docs/profile-format.md); fails on any difference outside them.
#
#   bash scripts/profile-differential.sh [files (3000)] [first seed (20240601)]
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-3000}
seed=${2:-20240601}

bash scripts/setup.sh
cmake --preset debug-unsigned >/dev/null
cmake --build --preset debug-unsigned -j "$(nproc)" --target profile_differential_test
PROFILE_DIFF_FILES=$files PROFILE_DIFF_SEED=$seed \
  build/debug-unsigned/tests/platform/profile_oracle/profile_differential_test \
  --gtest_filter='ProfileDifferential.EveryDifference*'
