#!/usr/bin/env bash
# Peak memory of a pass against the number of the done slip's distinct entries: done slips of
# COUNT marked lines with distinct eight-digit item numbers (about 16 bytes a line), beside a new
# slip of a thousand items that holds none of them, and one done slip of the largest count with a
# single item number on every line. Prints each peak and the memory per distinct entry between
# the two largest counts (what README states).
# Usage: entry_memory.sh BUILD_DIR [COUNT...]   (10000000 20000000 unless given)
set -euo pipefail
build=${1:?usage: entry_memory.sh BUILD_DIR [COUNT...]}
shift
counts=("${@:-10000000 20000000}")
counts=(${counts[@]})
build=$(cd "$build" && pwd)
folder=$(mktemp -d "${TMPDIR:-/tmp}/entry-memory.XXXXXX")
trap 'rm -rf "$folder"' EXIT
done_slip="$folder/assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"
peak_of() { (cd "$folder" && "$build/bench/pass_once") | awk '/peak_rss_bytes/ {print $2}'; }

declare -A peaks
for count in "${counts[@]}"; do
  rm -rf "$folder/assets"
  "$build/bench/make_slips" distinct-entries "$count" "$folder"
  peaks[$count]=$(peak_of)
  printf 'distinct=%s done_slip_bytes=%s peak_rss=%s\n' "$count" "$(stat -c %s "$done_slip")" \
    "${peaks[$count]}"
done
largest=${counts[-1]}
# The same number of marked lines, all naming one item: what each line costs by itself.
awk -v n="$largest" 'BEGIN {for (i = 0; i < n; i++) print "\xe2\x96\xa1||||00000001"}' > "$done_slip"
printf 'copies_of_one=%s done_slip_bytes=%s peak_rss=%s\n' "$largest" "$(stat -c %s "$done_slip")" \
  "$(peak_of)"
if (( ${#counts[@]} > 1 )); then
  smaller=${counts[-2]}
  awk -v a="${peaks[$smaller]}" -v b="${peaks[$largest]}" -v n="$smaller" -v m="$largest" \
    'BEGIN {printf "bytes_per_distinct_entry=%.1f\n", (b - a) / (m - n)}'
fi
