#!/usr/bin/env bash
# Builds the desktop program and starts it in examples/, whose assets/ folder holds the example
# slips: a press on the round button writes the cleaned slip there.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$project_root/scripts/install-deps.sh"

cmake --preset release -DSLIP_BUILD_TESTS=OFF -DSLIP_BUILD_BENCHMARKS=OFF "${cmake_extra[@]}" >/dev/null
cmake --build "$project_root/build/release" --target slip_cleaner -j "$jobs"

program="$project_root/build/release/src/slip_cleaner"
[[ -d "$program.app" ]] && program="$program.app/Contents/MacOS/slip_cleaner"
if [[ "$(uname -s)" == Linux && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: start this from a desktop session (the program is built: $program)." >&2
  exit 1
fi
cd "$project_root/examples"
echo "Starting the slip cleaner in $(pwd); press the round button, read the messages."
exec "$program"
