#!/usr/bin/env bash
# Runs each fuzz target for a bounded time, starting from the seed corpus in fuzz/corpus.
# Fails on any crash, sanitizer report or difference from the plain model.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "${1:?usage: run_fuzzers.sh BUILD_DIR SECONDS}" && pwd)
seconds=${2:-60}
seeds=$(cd "$(dirname "$0")/corpus" && pwd)
for target in decode_fuzzer pass_fuzzer; do
  name=${target%_fuzzer}
  work="$build/corpus-$name"
  mkdir -p "$work" "$build/crashes"
  log="$build/$target.log"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$name-" "$work" "$seeds/$name" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target failed; the input is in $build/crashes/" >&2
    exit 1
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  echo "fuzz: $target ran $runs inputs in ${seconds}s without a fault"
done
