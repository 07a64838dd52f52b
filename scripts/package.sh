#!/usr/bin/env bash
# Builds the Debian packages the Debian way (debhelper, dpkg-buildpackage -us -uc) from a copy
# of the committed sources, and leaves them in build/packages/: the source package, and the
# binary packages slip-clean (the command line, without Qt) and quorel-slip-cleaner (the
# window). The build runs the tests that need no display (DEB_BUILD_OPTIONS=nocheck skips them). On macOS, the disk image of CPack.
# Usage: scripts/package.sh
set -euo pipefail
project_root=$(cd "$(dirname "$0")/.." && pwd)
cd "$project_root"

if [[ "$(uname -s)" == Darwin ]]; then
  cmake --preset package >/dev/null
  cmake --build build/package
  (cd build/package && cpack)
  exit 0
fi

scripts/install-deps.sh
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=build/debian-source
rm -rf "$work"
mkdir -p "$work/quorel-slip-cleaner-$version" build/packages
# The files git knows, as they stand in the working tree: no build folders, nothing stray.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - | tar -xf - -C "$work/quorel-slip-cleaner-$version"
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/quorel-slip-cleaner-$version"
fi
(cd "$work/quorel-slip-cleaner-$version" && dpkg-buildpackage -us -uc) > "$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; echo "package: dpkg-buildpackage failed" >&2; exit 1; }
rm -f build/packages/*
mv "$work"/*.deb "$work"/*.dsc "$work"/*.tar.* build/packages/
cp "$work"/*.changes "$work"/*.buildinfo build/packages/
ls build/packages/
