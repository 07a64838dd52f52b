# Shared by the stress scripts, sourced after `build` and `items` are set: makes slips of
# `items` items in a temporary folder `work` (removed on exit) and enters it, with two done
# slips to swap in (`use_done a` or `use_done b`) and the cleaned slip each gives
# (expected-a.txt, expected-b.txt). `pass_ns` is how long one pass took there. The undo copy of
# the cleaned slip is no leftover, but must be whole.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_slips" "$items" "$work"
cd "$work"
done_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"
new_slip="assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt"
cleaned="assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"

# Two done slips, and the cleaned slip each one gives.
mv "$done_slip" done-a.txt
printf '\xFE\xFF' > done-b.txt
use_done() { cp "done-$1.txt" "$done_slip.swap" && mv "$done_slip.swap" "$done_slip"; }
for variant in a b; do
  use_done $variant
  start=$(date +%s%N)
  "$build/bench/pass_once" > /dev/null 2>&1
  pass_ns=$(( $(date +%s%N) - start ))
  cp "$cleaned" "expected-$variant.txt"
done

# The earlier cleaned slips kept for an undo (".<name>.earlier-<n>"): kept on purpose.
earlier_glob=".$(basename "$cleaned").earlier*"

# How many files besides the three slips and the kept earlier versions are in assets/.
count_leftovers() {
  find assets -mindepth 1 ! -name "$(basename "$done_slip")" ! -name "$(basename "$new_slip")" \
    ! -name "$(basename "$cleaned")" ! -name "$earlier_glob" | wc -l
}

# Whether each kept earlier version is a whole cleaned slip, never part of one.
earlier_is_whole() {
  local kept
  for kept in assets/.*; do
    [[ -f $kept && $(basename "$kept") == $earlier_glob ]] || continue
    cmp -s "$kept" expected-a.txt || cmp -s "$kept" expected-b.txt || return 1
  done
}
