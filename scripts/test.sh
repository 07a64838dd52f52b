#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: unit, differential and window tests,
# the end-to-end click under Xvfb and a smoke run of the benchmarks; then (on Linux) the core's
# and slip-clean's tests again in a build that takes only the file ways every POSIX system has
# (the paths macOS takes), once more with the temporary folder reached through a link (as
# macOS's TMPDIR is), and the core, slip-clean and their tests cross-compiled and linked
# for macOS on arm64 and x86-64, and for Windows, where they run under Wine (with slip-clean.exe
# checked against slip-clean on the same slips); then all tests again under AddressSanitizer and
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
  mapfile -t sources < <(find src tests bench fuzz examples -name '*.cpp' -o -name '*.hpp' | sort)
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

if [[ "$(uname -s)" == Linux ]]; then
  echo "== the core's and slip-clean's tests, taking only the ways every POSIX system has"
  cmake --preset posix-ways "${cmake_extra[@]}" >/dev/null
  cmake --build build/posix-ways -j "$jobs"
  ctest --test-dir build/posix-ways --output-on-failure -j "$jobs"
  echo "== the same tests with the temporary folder reached through a link, as macOS's TMPDIR is"
  linked_parent=$(mktemp -d)
  ln -s "$(cd "${TMPDIR:-/tmp}" && pwd -P)" "$linked_parent/tmp"
  TMPDIR=$linked_parent/tmp ctest --test-dir build/posix-ways --output-on-failure -j "$jobs"
  rm -rf "$linked_parent"

  if [[ "$(uname -m)" == x86_64 ]]; then
    for target in macos-arm64 macos-x86_64; do
      echo "== cross-compiled for $target: the core, slip-clean and their tests, built and linked"
      cmake --preset "$target" >/dev/null
      cmake --build "build/$target" -j "$jobs"
      file "build/$target/src/slip-clean" | grep -q "Mach-O 64-bit" || {
        echo "build/$target/src/slip-clean is no Mach-O program" >&2
        exit 1
      }
    done
    echo "== cross-compiled for Windows: the core, slip-clean and their tests, run under Wine"
    cmake --preset windows-x86_64 >/dev/null
    cmake --build build/windows-x86_64 -j "$jobs"
    tests/windows/run_under_wine.sh build/windows-x86_64 build/dev/src/slip-clean examples/assets
  else
    echo "== no macOS or Windows cross-build: Zig's package and Wine are for x86-64 hosts here"
  fi
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan "${cmake_extra[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
# LeakSanitizer runs on Linux; Apple's AddressSanitizer refuses detect_leaks.
leaks=1
[[ "$(uname -s)" == Linux ]] || leaks=0
ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1 \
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
