#!/usr/bin/env bash
# Builds the Debian package in a release build folder and checks it as an installer would see
# it: its declared dependencies, its contents, the metadata validators, and a click on the
# unpacked program under a virtual display (the same end-to-end check as the tests run), and a
# run of the unpacked command-line cleaner on the example slips.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
package=$(ls "$build"/quorel-slip-cleaner_*.deb | head -n1)
echo "package: $(basename "$package"), $(stat -c %s "$package") bytes"

depends=$(dpkg-deb -f "$package" Depends)
echo "package: Depends: $depends"
[[ $depends == *libqt6widgets6* && $depends == *qt6-qpa-plugins* ]] ||
  fail "the Qt runtime or its platform plug-ins are not among the dependencies"

expected=(
  ./usr/bin/slip_cleaner
  ./usr/bin/slip-clean
  ./usr/share/man/man1/slip-clean.1.gz
  ./usr/share/applications/nl.quorel.SlipCleaner.desktop
  ./usr/share/metainfo/nl.quorel.SlipCleaner.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/nl.quorel.SlipCleaner.svg
  ./usr/share/icons/hicolor/48x48/apps/nl.quorel.SlipCleaner.png
  ./usr/share/icons/hicolor/256x256/apps/nl.quorel.SlipCleaner.png
)
contents=$(dpkg-deb -c "$package" | awk '{print $NF}')
for path in "${expected[@]}"; do
  grep -qxF "$path" <<< "$contents" || fail "$path is missing from the package"
done
unexpected=$(grep -vE '^\./usr/(bin/(slip_cleaner|slip-clean)|share/(applications|metainfo|icons)(/.*)?|share/man/man1/slip-clean\.1\.gz)$|/$' <<< "$contents" || true)
[[ -z $unexpected ]] || fail "the package holds files it should not: $unexpected"
echo "package: $(grep -vc '/$' <<< "$contents") files, as expected"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$package" "$scratch"
desktop-file-validate "$scratch/usr/share/applications/nl.quorel.SlipCleaner.desktop" ||
  fail "desktop-file-validate found problems"
appstreamcli validate --no-net "$scratch/usr/share/metainfo/nl.quorel.SlipCleaner.metainfo.xml" ||
  fail "appstreamcli found problems"
echo "package: desktop entry and AppStream metadata valid"

"$source_dir/tests/check_library_paths.sh" --none "$scratch/usr/bin" ||
  fail "an installed program carries a library search path"

"$source_dir/tests/end_to_end_click.sh" "$scratch/usr/bin/slip_cleaner" \
  "$source_dir/examples/assets" "$source_dir/tests/data/expected_cleaned_example.txt" ||
  fail "the unpacked program did not clean the example slips"
echo "package: the unpacked program ran and cleaned the example slips"

# The command-line cleaner, run as a scheduled job would: in a copy of the examples folder.
mkdir "$scratch/examples"
cp -r "$source_dir/examples/assets" "$scratch/examples/"
lines=$(cd "$scratch/examples" && "$scratch/usr/bin/slip-clean") ||
  fail "the unpacked slip-clean failed (exit status $?)"
[[ $lines == $'Not found: 8712345000998\nReady...' ]] ||
  fail "the unpacked slip-clean printed: $lines"
cmp -s "$scratch/examples/assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt" \
  "$source_dir/tests/data/expected_cleaned_example.txt" ||
  fail "the unpacked slip-clean wrote another cleaned slip than expected"
status=0
(cd "$scratch/examples" && "$scratch/usr/bin/slip-clean" --no-such-option 2>/dev/null) || status=$?
((status == 2)) || fail "the unpacked slip-clean answered a usage error with status $status"
man -l "$scratch/usr/share/man/man1/slip-clean.1.gz" 2>&1 | grep -q "EXIT STATUS" ||
  fail "the manual page of slip-clean does not read"
echo "package: the unpacked slip-clean cleaned the example slips; its manual page reads"
