#!/usr/bin/env bash
# Builds the bench-unsigned preset (release flags, the benchmarks, no trusted
# keys) and runs every benchmark: the update check's INI reads, a 1 GiB
# download (into a new file and over an existing one) against curl, the check
# and pass of 200 files through an added round trip (http and https) and of
# 1,000 files on loopback against curl, each comparison running ours and curl
# in turns; publishing 10,000 files of 1 GiB against sha256sum; and patch
# releases of two real libraries against the plain download and curl
# --compressed through a 20 Mbit/s link. The
# figures in docs/benchmarks.md come from this script.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset bench-unsigned >/dev/null
cmake --build --preset bench-unsigned -j "$(nproc)" >/dev/null

echo "== INI reads of the update check (10,000 sections) =="
build/bench-unsigned/bench/check_read_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>&1 | grep -E '_median|^Benchmark'

echo
bash bench/download-bench.sh
echo
# The 1,000 files on loopback are part of the fetch-ahead figures.
bash bench/fetch-ahead-bench.sh build/bench-unsigned/bench
echo
CHECK_PASS_PARTS="disk uptodate" bash bench/check-pass-bench.sh build/bench-unsigned/bench/check_pass_run
echo
bash bench/publish-bench.sh build/bench-unsigned/publish/moltaro-publish
echo
bash bench/patch-bench.sh
