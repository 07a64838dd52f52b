#!/usr/bin/env bash
# Runs two removal passes at once on one folder, round after round, as two windows pressed
# together would: each round swaps the done slip, starts both passes, and waits for them.
# Every pass must succeed, the cleaned slip must then be the one the round's done slip gives,
# the undo copy of the cleaned slip must be whole, and no file besides the three slips and that
# copy may be left. Reports the counts; fails on any miss.
# Not part of the test run: it takes a minute or two.
# Usage: concurrent_passes.sh BUILD_DIR [ROUNDS] [ITEMS]
set -euo pipefail
build=$(cd "${1:?usage: concurrent_passes.sh BUILD_DIR [ROUNDS] [ITEMS]}" && pwd)
rounds=${2:-300}
items=${3:-20000}
source "$(dirname "$0")/stress_setup.sh"

failed_passes=0 whole=0 other=0 leftovers=0 broken_earlier=0 variant=a
for ((round = 0; round < rounds; round++)); do
  variant=$([[ $variant == a ]] && echo b || echo a)
  use_done $variant
  "$build/bench/pass_once" > /dev/null 2> first.err & first=$!
  "$build/bench/pass_once" > /dev/null 2> second.err & second=$!
  wait "$first" || { failed_passes=$((failed_passes + 1)); cat first.err >&2; }
  wait "$second" || { failed_passes=$((failed_passes + 1)); cat second.err >&2; }
  if cmp -s "$cleaned" "expected-$variant.txt"; then
    whole=$((whole + 1))
  else
    other=$((other + 1))
  fi
  leftovers=$((leftovers + $(count_leftovers)))
  earlier_is_whole || broken_earlier=$((broken_earlier + 1))
done
echo "rounds=$rounds passes=$((2 * rounds)) failed_passes=$failed_passes whole_results=$whole" \
     "other_results=$other undo_copy_not_whole=$broken_earlier leftovers=$leftovers"
[[ $failed_passes -eq 0 && $other -eq 0 && $broken_earlier -eq 0 && $leftovers -eq 0 ]]
