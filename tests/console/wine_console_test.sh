#!/usr/bin/env bash
# Runs the Windows program under Wine with its output on a terminal (a
# pseudo-terminal of script(1)), where Wine gives it a console, as a user's
# command window does: --version and a --check that finds no server write
# their texts to the console, Chinese included, and end with their codes.
#
#   wine_console_test.sh WINE PROGRAM.exe
set -uo pipefail
wine=$1
program=$2

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

out=$(script -qec "$wine $program --version" /dev/null)
status=$?
[[ $status == 0 ]] || fail "--version ended with $status: $out"
[[ $out == *"moltaro-updater 1."* ]] || fail "--version printed: $out"

# Nothing listens at the test copy's loopback address while this runs.
out=$(script -qec "$wine $program --check" /dev/null)
status=$?
[[ $status == 1 ]] || fail "--check without a server ended with $status: $out"
[[ $out == *"检测升级文件失败! "* ]] || fail "--check printed: $out"
echo "PASSED"
