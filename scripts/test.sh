#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: unit, differential and window tests,
# the end-to-end click under Xvfb and a smoke run of the benchmarks; then all tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the Debian package is built and checked (on Linux); then each
# fuzz target for a bounded time.
# FUZZ_SECONDS sets the time per fuzz target (default 60; 0 skips fuzzing).
# --quick checks the formatting and builds and runs the development build's tests alone (unit,
# differential, window and end-to-end), in a few minutes; the plain command is the full run.
set -euo pipefail
quick=false
if [[ ${1:-} == --quick ]]; then
  quick=true
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
fi
source "$(dirname "$0")/common.sh"
"$project_root/scripts/install-deps.sh"
cd "$project_root"

# Debian's clang-format only: other versions lay some constructs out differently.
if [[ "$(uname -s)" == Linux ]]; then
  echo "== formatting: every C++ file as .clang-format says"
  mapfile -t sources < <(find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' | sort)
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== build and test"
cmake --preset dev "${cmake_extra[@]}" >/dev/null
cmake --build build/dev -j "$jobs"
ctest --test-dir build/dev --output-on-failure -j "$jobs"
if $quick; then
  echo "Quick tests passed (the full run adds the sanitizers, the package and fuzzing)."
  exit 0
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan "${cmake_extra[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

if [[ "$(uname -s)" == Linux ]]; then
  echo "== the Debian packages: lintian, dependencies, contents, metadata, the unpacked programs"
  scripts/package.sh
  packaging/check_package.sh build/packages
fi

fuzz_seconds=${FUZZ_SECONDS:-60}
if ((fuzz_seconds > 0)); then
  echo "== fuzzing, ${fuzz_seconds}s per target"
  cmake --preset fuzz "${cmake_extra[@]}" >/dev/null
  cmake --build build/fuzz -j "$jobs"
  "$project_root/fuzz/run_fuzzers.sh" build/fuzz "$fuzz_seconds"
fi
echo "All tests passed."
