#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the core's and slip-clean's test programs, each in
# parallel shards, and then slip-clean.exe against the Linux build's slip-clean on the same
# slips (compare_with_linux.py).
# Usage: run_under_wine.sh WINDOWS_BUILD_DIR LINUX_SLIP_CLEAN EXAMPLES_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
linux_slip_clean=$2
examples=$3
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=${WINEPREFIX:-$(cd "$build" && pwd)/wine-prefix}
export WINEDEBUG=-all
here=$(cd "$(dirname "$0")" && pwd)
shards=${WINE_TEST_SHARDS:-8}

mkdir -p "$WINEPREFIX"
"$wineserver" -p 60 # one server for every run below, kept a minute after the last
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" cmd /c exit >/dev/null 2>&1 || true # fills the prefix, the first time

logs=$(mktemp -d)
pids=()
for program in "$build/src/slip_cleaning/slip_cleaning_tests.exe" \
               "$build/src/slip_command_line_tests.exe"; do
  for ((shard = 0; shard < shards; ++shard)); do
    log=$logs/$(basename "$program" .exe)-$shard.log
    # A Wine that hangs must not hold the whole test run: 20 minutes is ten times a shard's.
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      timeout 1200 "$wine" "$program" --gtest_brief=1 >"$log" 2>&1 &
    pids+=("$!:$log")
  done
done
failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    failed=1
    cat "${entry#*:}" >&2
  fi
done
passed=$(cat "$logs"/*.log | grep -c '^\[  PASSED  \]' || true)
tests=$(cat "$logs"/*.log |
        awk '/^\[==========\] [0-9]+ tests? from .* ran/ { sum += $2 } END { print sum + 0 }')
rm -rf "$logs"
if ((failed)); then
  echo "Windows tests under Wine: failures (above)" >&2
  exit 1
fi
echo "Windows tests under Wine: $tests tests in $passed shards, all passed"
python3 "$here/compare_with_linux.py" "$linux_slip_clean" "$build/src/slip-clean.exe" "$examples"
