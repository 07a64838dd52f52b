#!/usr/bin/env bash
# Compares one removal pass on generated slips with `cat` of both inputs into one file followed
# by `sync` of that file, on the same files. Usage: compare_with_cat.sh BUILD_DIR [ITEMS...]
set -euo pipefail
build=${1:?usage: compare_with_cat.sh BUILD_DIR [ITEMS...]}
shift
sizes=("${@:-100000 1000000}")
build=$(cd "$build" && pwd)
for items in ${sizes[@]}; do
  folder=$(mktemp -d)
  "$build/bench/make_slips" "$items" "$folder"
  cd "$folder"
  done_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"
  new_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt"
  input_bytes=$(( $(stat -c %s "$done_slip") + $(stat -c %s "$new_slip") ))
  cat "$done_slip" "$new_slip" > /dev/null # same page-cache state for both
  sync
  start=$(date +%s.%N)
  cat "$done_slip" "$new_slip" > copy.txt && sync copy.txt
  cat_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" "BEGIN {print b - a}")
  sync
  report=$("$build/bench/pass_once" 2>/dev/null)
  pass_seconds=$(echo "$report" | awk '/pass_seconds/ {print $2}')
  peak=$(echo "$report" | awk '/peak_rss_bytes/ {print $2}')
  echo "items=$items input_bytes=$input_bytes cat_sync_s=$cat_seconds pass_s=$pass_seconds" \
       "pass/cat=$(awk -v p="$pass_seconds" -v c="$cat_seconds" 'BEGIN {printf "%.2f", p / c}')" \
       "peak_rss=$peak peak/input=$(awk -v p="$peak" -v i="$input_bytes" 'BEGIN {printf "%.2f", p / i}')"
  cd / && rm -rf "$folder"
done
