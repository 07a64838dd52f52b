#!/usr/bin/env bash
# A drop folder with real uploaders: week after week, a pair of slips arrives slowly, 64 KiB
# every 20 ms with a pause now and then (a share or scp writing in place, or an uploader that
# copies under a dot-name and renames the whole slip), while slip-clean --all runs over the
# folder again and again, two at a time, as a path unit and a timer would. After every run,
# every cleaned slip in the folder must be the one the whole slips give: none may ever come
# from a slip still arriving. At the end every pair must be cleaned. Reports the counts; fails
# on any miss. Not part of the test run: it takes a minute or two. MIN_AGE (seconds, default
# 1) is the runs' --min-age: MIN_AGE=0 shows what runs that take slips as they stand publish.
# Usage: drop_folder_stress.sh BUILD_DIR [WEEKS] [ITEMS]
set -euo pipefail
build=$(cd "${1:?usage: drop_folder_stress.sh BUILD_DIR [WEEKS] [ITEMS]}" && pwd)
weeks=${2:-20}
items=${3:-20000}
slip_clean=$build/src/slip-clean
work=$(mktemp -d)
uploader=
trap '[[ -n $uploader ]] && kill "$uploader" 2>/dev/null; rm -rf "$work"' EXIT
"$build/bench/make_slips" "$items" "$work"
cd "$work"
mv "assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt" done.txt
mv "assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt" new.txt
"$slip_clean" --done done.txt --new new.txt --out expected.txt --quiet
mkdir drop
min_age=${MIN_AGE:-1}

# Writes FILE to DEST slowly, in 64 KiB pieces 20 ms apart, pausing half a second (less than
# the minimum age) once in a while.
slow_copy() {
  local from=$1 to=$2 size piece=65536 offset=0
  size=$(stat -c %s "$from")
  : > "$to"
  while ((offset < size)); do
    dd if="$from" of="$to" bs=$piece skip=$((offset / piece)) seek=$((offset / piece)) count=1 \
      conv=notrunc status=none
    offset=$((offset + piece))
    sleep 0.02
    ((RANDOM % 25 == 0)) && sleep 0.5
  done
  return 0
}

upload() {
  local week name
  for ((week = 1; week <= weeks; week++)); do
    name="drop/Week $week 2027-EDI-Pakbon"
    if ((week % 2 == 0)); then
      # In place, as a share or scp writes: the slips stand under their own names, growing.
      slow_copy done.txt "${name}_GEDAAN.txt"
      slow_copy new.txt "${name}_NIEUW.txt"
    else
      # The upload rule: under a dot-name, renamed once whole.
      slow_copy done.txt "drop/.upload_GEDAAN.part"
      slow_copy new.txt "drop/.upload_NIEUW.part"
      mv "drop/.upload_GEDAAN.part" "${name}_GEDAAN.txt"
      mv "drop/.upload_NIEUW.part" "${name}_NIEUW.txt"
    fi
  done
}
upload &
uploader=$!

runs=0 cleaned_runs=0 waiting_runs=0 busy_runs=0 failed_runs=0 partial=0
# What one run said, by its status.
tally() {
  runs=$((runs + 1))
  case $1 in
  0) cleaned_runs=$((cleaned_runs + 1)) ;;
  7) busy_runs=$((busy_runs + 1)) ;;
  8) waiting_runs=$((waiting_runs + 1)) ;;
  *) failed_runs=$((failed_runs + 1)); cat run.err >&2 ;;
  esac
}
# Every cleaned slip in the folder now must be the whole slips' one.
check_cleaned() {
  local slip
  for slip in drop/*-EDI-Pakbon.txt; do
    [[ -e $slip ]] || continue
    cmp -s "$slip" expected.txt || { partial=$((partial + 1)); echo "partial: $slip" >&2; }
  done
  return 0
}
# One run over the folder, as the units run it; its status goes to the file STATUS.
run_all() {
  local status=0
  "$slip_clean" --all drop --skip-cleaned --min-age "$min_age" --wait 30 --quiet 2> "$1.err" ||
    status=$?
  echo "$status" > "$1.status"
}
while kill -0 "$uploader" 2>/dev/null; do
  run_all first &
  other_run=$!
  run_all second
  wait "$other_run"
  for one in first second; do
    cp "$one.err" run.err
    tally "$(cat "$one.status")"
  done
  check_cleaned
done
wait "$uploader" || true
uploader=
sleep "$min_age"
run_all last
cp last.err run.err
tally "$(cat last.status)"
check_cleaned
pairs=$(find drop -name '*_NIEUW.txt' | wc -l)
cleaned_pairs=$(find drop -name '*-EDI-Pakbon.txt' | wc -l)
echo "weeks=$weeks runs=$runs cleaned=$cleaned_runs waiting=$waiting_runs busy=$busy_runs" \
     "failed=$failed_runs pairs=$pairs cleaned_pairs=$cleaned_pairs partial_cleaned_slips=$partial"
[[ $partial -eq 0 && $failed_runs -eq 0 && $pairs -eq $weeks && $cleaned_pairs -eq $weeks ]]
