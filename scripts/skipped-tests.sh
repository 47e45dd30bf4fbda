#!/usr/bin/env bash
# Lists the tests of a build tree's last ctest run that were skipped, each
# with the reason it gave, one line each:
#
#   bash scripts/skipped-tests.sh BUILD_DIR
#
# ctest's own output only marks them "Skipped"; the reasons are in the run's
# log, in what each test printed: GoogleTest's "file:line: Skipped" followed
# by the message, or a script's "SKIPPED: why".
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
  /: Skipped$/ { reading = 1; next }
  reading && /^\[  SKIPPED \]/ { reading = 0; next }
  reading && NF { print "  " name ": " $0; reading = 0; next }
  /^SKIPPED: / { why = $0; sub(/^SKIPPED: /, "", why); print "  " name ": " why }
' "$log" | sort -u
