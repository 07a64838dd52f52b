#!/usr/bin/env bash
# Compares one removal pass on generated slips with `cat` of both inputs into one file followed
# by `sync` of that file, on the same files: the two alternate, three times each, and the
# medians are compared. Each pass is a fresh process. Also reports the pass's peak memory.
# A size is a number of items, or KIND:MB for hostile slips (empty-lines:64, say).
# Usage: compare_with_cat.sh BUILD_DIR [ITEMS|KIND:MB...]
set -euo pipefail
build=${1:?usage: compare_with_cat.sh BUILD_DIR [ITEMS...]}
shift
sizes=("${@:-100000 1000000}")
build=$(cd "$build" && pwd)
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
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
  input_bytes=$(( $(stat -c %s "$done_slip") + $(stat -c %s "$new_slip") ))
  sync
  cat_times=() pass_times=() peak=0
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    cat "$done_slip" "$new_slip" > copy.txt && sync copy.txt
    cat_times+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')")
    rm -f copy.txt && sync
    report=$("$build/bench/pass_once" 2>/dev/null)
    pass_times+=("$(echo "$report" | awk '/pass_seconds/ {print $2}')")
    peak=$(echo "$report" | awk -v p="$peak" '/peak_rss_bytes/ {print ($2 > p ? $2 : p)}')
    sync
  done
  cat_s=$(median "${cat_times[@]}") pass_s=$(median "${pass_times[@]}")
  echo "items=$items input_bytes=$input_bytes cat_sync_s=$cat_s pass_s=$pass_s" \
       "pass/cat=$(awk -v p="$pass_s" -v c="$cat_s" 'BEGIN {printf "%.2f", p / c}')" \
       "peak_rss=$peak peak/input=$(awk -v p="$peak" -v i="$input_bytes" 'BEGIN {printf "%.2f", p / i}')" \
       "(cat: ${cat_times[*]}; pass: ${pass_times[*]})"
  cd / && rm -rf "$folder"
done
