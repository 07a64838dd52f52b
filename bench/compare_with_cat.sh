#!/usr/bin/env bash
# Compares one removal pass on generated slips with `cat` of both inputs into one file followed
# by `sync` of that file, on the same files: the two alternate, RUNS times each (5 unless set),
# and the medians are compared. Each pass is a fresh process. Also reports the pass's peak memory.
# Two ways: "fresh", where neither the pass's cleaned slip nor cat's copy is there before, and
# "replace", where both are there from the run before, so that both pay for freeing the old
# file (on a file system mounted with `discard` that is a tenth of a second for 250 MB).
# A size is a number of items, or KIND:MB for hostile slips (empty-lines:64, say).
# Usage: [RUNS=n] compare_with_cat.sh BUILD_DIR [ITEMS|KIND:MB...]
set -euo pipefail
build=${1:?usage: compare_with_cat.sh BUILD_DIR [ITEMS...]}
shift
sizes=("${@:-100000 1000000}")
runs=${RUNS:-5}
build=$(cd "$build" && pwd)
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN {print b - a}'; }
for items in ${sizes[@]}; do
  folder=$(mktemp -d)
  if [[ $items == *:* ]]; then
    "$build/bench/make_slips" "${items%%:*}" "${items##*:}" "$folder"
  else
    "$build/bench/make_slips" "$items" "$folder"
  fi
  cd "$folder"
  done_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"
  new_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt"
  cleaned_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"
  input_bytes=$(( $(stat -c %s "$done_slip") + $(stat -c %s "$new_slip") ))
  for way in fresh replace; do
    cat_times=() pass_times=() peak=0
    for _ in $(seq "$runs"); do
      [[ $way == fresh ]] && rm -f copy.txt
      sync
      start=$(date +%s.%N)
      cat "$done_slip" "$new_slip" > copy.txt && sync copy.txt
      cat_times+=("$(seconds_since "$start")")
      [[ $way == fresh ]] && rm -f "$cleaned_slip"
      sync
      report=$("$build/bench/pass_once" 2>/dev/null)
      pass_times+=("$(echo "$report" | awk '/pass_seconds/ {print $2}')")
      peak=$(echo "$report" | awk -v p="$peak" '/peak_rss_bytes/ {print ($2 > p ? $2 : p)}')
    done
    cat_s=$(median "${cat_times[@]}") pass_s=$(median "${pass_times[@]}")
    echo "items=$items $way input_bytes=$input_bytes cat_sync_s=$cat_s pass_s=$pass_s" \
         "pass/cat=$(awk -v p="$pass_s" -v c="$cat_s" 'BEGIN {printf "%.2f", p / c}')" \
         "peak_rss=$peak peak/input=$(awk -v p="$peak" -v i="$input_bytes" 'BEGIN {printf "%.2f", p / i}')" \
         "(cat: ${cat_times[*]}; pass: ${pass_times[*]})"
  done
  cd / && rm -rf "$folder"
done
