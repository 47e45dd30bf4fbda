#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the update check's INI
# reads, a 1 GiB download (into a new file and over an existing one) against
# curl, and the check and pass of 1,000 files against curl; each comparison
# runs ours and curl in turns; and publishing 10,000 files of 1 GiB against
# sha256sum. The README's figures come from this script.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

echo "== INI reads of the update check (10,000 sections) =="
build/release/bench/check_read_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>&1 | grep -E '_median|^Benchmark'

echo
bash bench/download-bench.sh
echo
bash bench/check-pass-bench.sh build/release/bench/check_pass_run
echo
bash bench/publish-bench.sh build/release/publish/moltaro-publish
