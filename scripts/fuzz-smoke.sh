#!/usr/bin/env bash
# Builds the libFuzzer programs (the fuzz-unsigned preset, clang) and runs
# each one for a short while on a copy of its seed corpus, so that the repository's corpus
# is never modified. Fails when a program does not build or a fuzzer finds a
# crash, a leak or a broken invariant; the input that did it is kept in
# <build>/artifacts/.
#
#   FUZZ_SECONDS    seconds per fuzzer (default 30)
#   FUZZ_BUILD_DIR  build elsewhere than the preset's own directory
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  build=$FUZZ_BUILD_DIR
  cmake --preset fuzz-unsigned -B "$build"
  cmake --build "$build" -j "$jobs"
else
  build=build/fuzz-unsigned
  cmake --preset fuzz-unsigned
  cmake --build --preset fuzz-unsigned -j "$jobs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$(cd "$build" && pwd)/artifacts"
mkdir -p "$artifacts"

mapfile -t fuzzers < <(find "$build" -type f -name '*_fuzz' -perm -u+x | sort)
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "no fuzz programs were built" >&2
  exit 1
fi

failed=()
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -R "fuzz/corpus/$name/." "$corpus/"
  fi
  echo "== $name: ${seconds}s =="
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" 2>"$work/$name.log"; then
    tail -n 60 "$work/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$name.log" || true
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzers failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzzers ran clean"
