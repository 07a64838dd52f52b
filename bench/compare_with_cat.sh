#!/usr/bin/env bash
# Compares the removal pass on generated slips with the two floors a pass can be held to, on the
# same files:
#   cat+sync   `cat` of both slips into one file, then `sync` of that file (reads and writes as
#              many bytes as the pass, or more);
#   copy+sync  `cat` of the new slip alone into a file, then `sync` of it (the least any pass
#              must do: read the new slip once and write about as much);
#   reads+copy `cat` of both slips to /dev/null, then copy+sync: the least a pass that reads the
#              done slip and the new slip before it writes (as the removal rule asks: its scans
#              run from the last line) can take, with no time at all for decoding or lookups.
# Each round runs the floors and the pass once each, as fresh processes timed whole, in an order
# that turns from round to round, and RUNS rounds (5 unless set) give the medians. With
# BASELINE=DIR, the pass_once of another build takes its turn in every round too, for
# before-and-after figures from one run.
# Two ways: "fresh", where no earlier output is there, and "replace", where each output is there
# from the round before, so that each pays for freeing its old file (on a file system mounted
# with `discard` that is a tenth of a second for 250 MB).
# A size is a number of items (10000000 makes a 2.7 GB new slip: ask for it when you want it),
# or KIND:MB for hostile slips (empty-lines:64, say). Also reports the pass's peak memory.
# With SETTLE=s, each step waits s seconds after its `sync` before it starts: on a virtual disk
# the host may still be writing the step before, and at 10,000,000 items that wait otherwise
# lands on whichever step comes next.
# Usage: [RUNS=n] [BASELINE=DIR] [SETTLE=s] compare_with_cat.sh BUILD_DIR [ITEMS|KIND:MB...]
set -euo pipefail
build=${1:?usage: compare_with_cat.sh BUILD_DIR [ITEMS|KIND:MB...]}
shift
sizes=("${@:-100000 1000000}")
runs=${RUNS:-5}
settle=${SETTLE:-0}
build=$(cd "$build" && pwd)
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# Runs a command and prints its wall time in seconds.
timed() {
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}'
}
pass_report=""
run_pass() { pass_report=$("$1/bench/pass_once" 2>/dev/null); }

for items in ${sizes[@]}; do
  folder=$(mktemp -d "${TMPDIR:-/tmp}/compare.XXXXXX")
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
    both=() copy=() reads=() pass=() base=() peak=0
    steps=(both copy reads pass)
    [[ -n $baseline ]] && steps+=(base)
    for round in $(seq "$runs"); do
      # Each round starts one step further on, so that no step always comes right after the
      # same one: a step that follows a large write (or, fresh, its deletion) pays for part of
      # it, as the file system frees and discards the blocks.
      for k in "${!steps[@]}"; do
        step=${steps[$(( (k + round) % ${#steps[@]} ))]}
        case $step in
          both)
            [[ $way == fresh ]] && rm -f both.txt; sync; sleep "$settle"
            both+=("$(timed sh -c 'cat "$1" "$2" > both.txt && sync both.txt' - "$done_slip" "$new_slip")")
            ;;
          copy)
            [[ $way == fresh ]] && rm -f copy.txt; sync; sleep "$settle"
            copy+=("$(timed sh -c 'cat "$1" > copy.txt && sync copy.txt' - "$new_slip")")
            ;;
          reads)
            [[ $way == fresh ]] && rm -f reads.txt; sync; sleep "$settle"
            reads+=("$(timed sh -c 'cat "$1" "$2" > /dev/null && cat "$2" > reads.txt && sync reads.txt' - "$done_slip" "$new_slip")")
            ;;
          pass)
            [[ $way == fresh ]] && rm -f "$cleaned_slip"; sync; sleep "$settle"
            start=$(date +%s.%N)
            run_pass "$build"
            pass+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')")
            peak=$(echo "$pass_report" | awk -v p="$peak" '/peak_rss_bytes/ {print ($2 > p ? $2 : p)}')
            ;;
          base)
            [[ $way == fresh ]] && rm -f "$cleaned_slip"; sync; sleep "$settle"
            start=$(date +%s.%N)
            run_pass "$baseline"
            base+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')")
            ;;
        esac
      done
    done
    both_s=$(median "${both[@]}") copy_s=$(median "${copy[@]}") pass_s=$(median "${pass[@]}")
    reads_s=$(median "${reads[@]}")
    line="items=$items $way input_bytes=$input_bytes cat_both_sync_s=$both_s"
    line+=" copy_new_sync_s=$copy_s pass_s=$pass_s pass/cat_both=$(ratio "$pass_s" "$both_s")"
    line+=" pass/copy_new=$(ratio "$pass_s" "$copy_s") reads_copy_sync_s=$reads_s"
    line+=" reads_copy/copy_new=$(ratio "$reads_s" "$copy_s") pass/reads_copy=$(ratio "$pass_s" "$reads_s")"
    line+=" peak_rss=$peak"
    line+=" peak/input=$(ratio "$peak" "$input_bytes")"
    if [[ -n $baseline ]]; then
      base_s=$(median "${base[@]}")
      line+=" baseline_s=$base_s baseline/cat_both=$(ratio "$base_s" "$both_s")"
    fi
    echo "$line"
    echo "  (cat both: ${both[*]}; copy new: ${copy[*]}; reads+copy: ${reads[*]}; pass: ${pass[*]}${base:+; baseline: ${base[*]}})"
  done
  cd / && rm -rf "$folder"
done
