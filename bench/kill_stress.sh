#!/usr/bin/env bash
# Kills a removal pass with SIGKILL at random moments, many times over, on a new slip of about
# 50 MB, then runs one more pass. Each round swaps the done slip, so that the old and the new
# cleaned slip differ. Reports how often the cleaned slip held the old and the new content
# (anything else is a failure), how often the undo copy of the cleaned slip was not a whole
# cleaned slip, and how many files besides the three slips and that copy were left.
# Not part of the test run: it takes a few minutes.
# Usage: kill_stress.sh BUILD_DIR [KILLS] [ITEMS]
set -euo pipefail
build=$(cd "${1:?usage: kill_stress.sh BUILD_DIR [KILLS] [ITEMS]}" && pwd)
kills=${2:-1000}
items=${3:-200000}
source "$(dirname "$0")/stress_setup.sh"
echo "new slip: $(stat -c %s "$new_slip") bytes"
echo "one pass: $((pass_ns / 1000000)) ms; killing at random moments up to 1.5 times that"

held_old=0 held_new=0 held_other=0 broken_earlier=0 current=b
for ((round = 0; round < kills; round++)); do
  next=$([[ $current == a ]] && echo b || echo a)
  use_done $next
  "$build/bench/pass_once" > /dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v r="$RANDOM" -v ns="$pass_ns" 'BEGIN {printf "%.4f", r / 32768 * ns * 1.5 / 1e9}')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if cmp -s "$cleaned" "expected-$next.txt"; then
    held_new=$((held_new + 1)) current=$next
  elif cmp -s "$cleaned" "expected-$current.txt"; then
    held_old=$((held_old + 1))
  else
    held_other=$((held_other + 1))
  fi
  earlier_is_whole || broken_earlier=$((broken_earlier + 1))
done
"$build/bench/pass_once" > /dev/null 2>&1
leftovers=$(count_leftovers)
echo "kills=$kills held_old=$held_old held_new=$held_new held_other=$held_other" \
     "undo_copy_not_whole=$broken_earlier leftovers_after_next_pass=$leftovers"
[[ $held_other -eq 0 && $broken_earlier -eq 0 && $leftovers -eq 0 ]]
