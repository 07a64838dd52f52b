#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in build/packages/ as Debian and an
# installer would see them: lintian, their declared dependencies (slip-clean must pull in
# nothing graphical, down to the last dependency of a dependency), their contents, the
# metadata validators, and, unpacked into one root, a click on the window program under a
# virtual display, runs of slip-clean, both manual pages and the bash completion.
# Usage: check_package.sh [PACKAGES_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packages=$(cd "${1:-$source_dir/build/packages}" && pwd)
fail() { echo "package: $*" >&2; exit 1; }

window=$(ls "$packages"/quorel-slip-cleaner_*.deb | head -n1)
command=$(ls "$packages"/slip-clean_*.deb | head -n1)
echo "package: $(basename "$window"), $(basename "$command")"

# lintian on the upload as a whole (the source package and both binary packages): no error
# and no warning (information is shown, not counted).
changes=$(ls "$packages"/*.changes | head -n1)
grep -q '\.dsc$' <<< "$(sed -n '/^Files:/,$p' "$changes")" ||
  fail "$(basename "$changes") holds no source package"
report=$(lintian --allow-root --display-info "$changes" 2>&1 || true)
[[ -n $report ]] && echo "$report"
! grep -qE '^[EW]: ' <<< "$report" || fail "lintian found errors or warnings"
echo "package: lintian shows no error and no warning"

window_depends=$(dpkg-deb -f "$window" Depends)
[[ $window_depends == *libqt6widgets6* && $window_depends == *qt6-qpa-plugins* ]] ||
  fail "the window's package lacks the Qt runtime or its platform plug-ins: $window_depends"
# "Open folder" hands the folder to the desktop's file manager through xdg-open.
[[ $window_depends == *xdg-utils* ]] ||
  fail "the window's package lacks xdg-utils, which \"Open folder\" needs: $window_depends"
# 1.0.0 shipped slip-clean inside the window's package: an upgrade, even one without
# recommended packages, must bring the split-off package along.
version=$(dpkg-deb -f "$window" Version)
[[ $window_depends == *"slip-clean (= $version)"* ]] ||
  fail "the window's package does not depend on slip-clean $version: $window_depends"
dpkg-deb -c "$window" | grep '/usr/share/doc/quorel-slip-cleaner/NEWS.Debian.gz$' >/dev/null ||
  fail "the window's package has no NEWS.Debian telling of the split"
command_depends=$(dpkg-deb -f "$command" Depends)
echo "package: slip-clean Depends: $command_depends"
# Every package that installing slip-clean could pull in, dependencies of dependencies too.
names=$(sed -E 's/\([^)]*\)//g; s/[,|]/\n/g' <<< "$command_depends" | tr -d ' ' | grep -v '^$')
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $names 2>/dev/null | grep -vE '^ ' | sort -u)
# Without apt's package lists the closure would be empty, and the check empty with it.
grep -qx libc6 <<< "$closure" ||
  fail "apt knows nothing of slip-clean's dependencies: run apt-get update first"
graphical=$(grep -iE 'qt|mesa|llvm|libx11|libgl|wayland|xcb' <<< "$closure" || true)
[[ -z $graphical ]] || fail "slip-clean would pull in: $graphical"
echo "package: slip-clean pulls in $(wc -l <<< "$closure") packages, none of them graphical"

check_contents() { # package, then the paths it must hold and a pattern for all it may hold
  local package=$1 allowed=$2
  shift 2
  local contents
  contents=$(dpkg-deb -c "$package" | awk '{print $NF}')
  for path in "$@"; do
    grep -qxF "$path" <<< "$contents" || fail "$path is missing from $(basename "$package")"
  done
  local unexpected
  unexpected=$(grep -vE "^\./usr/($allowed|share/doc/[^/]+/(changelog\.gz|copyright|NEWS\.Debian\.gz))$|/$" \
    <<< "$contents" || true)
  [[ -z $unexpected ]] || fail "$(basename "$package") holds files it should not: $unexpected"
}
check_contents "$window" \
  'bin/slip_cleaner|share/(applications|metainfo|icons)(/.*)?|share/mime/packages/nl\.quorel\.SlipCleaner\.xml|share/man/man1/slip_cleaner\.1\.gz' \
  ./usr/bin/slip_cleaner ./usr/share/man/man1/slip_cleaner.1.gz \
  ./usr/share/applications/nl.quorel.SlipCleaner.desktop \
  ./usr/share/metainfo/nl.quorel.SlipCleaner.metainfo.xml \
  ./usr/share/mime/packages/nl.quorel.SlipCleaner.xml \
  ./usr/share/icons/hicolor/scalable/apps/nl.quorel.SlipCleaner.svg \
  ./usr/share/icons/hicolor/48x48/apps/nl.quorel.SlipCleaner.png \
  ./usr/share/icons/hicolor/256x256/apps/nl.quorel.SlipCleaner.png
check_contents "$command" \
  'bin/slip-clean|lib/systemd/system/slip-clean@\.(service|path|timer)|share/man/man1/slip-clean\.1\.gz|share/bash-completion/completions/slip-clean|share/doc/slip-clean/(examples/slip-clean|README\.md\.gz|slip-clean-report\.schema\.json)' \
  ./usr/bin/slip-clean ./usr/share/man/man1/slip-clean.1.gz \
  ./usr/share/bash-completion/completions/slip-clean \
  ./usr/share/doc/slip-clean/README.md.gz \
  ./usr/share/doc/slip-clean/NEWS.Debian.gz \
  ./usr/share/doc/slip-clean/slip-clean-report.schema.json \
  ./usr/share/doc/slip-clean/examples/slip-clean \
  ./usr/lib/systemd/system/slip-clean@.service \
  ./usr/lib/systemd/system/slip-clean@.path \
  ./usr/lib/systemd/system/slip-clean@.timer
echo "package: both hold what they should, and nothing else"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$window" "$scratch"
dpkg-deb -x "$command" "$scratch"
desktop-file-validate "$scratch/usr/share/applications/nl.quorel.SlipCleaner.desktop" ||
  fail "desktop-file-validate found problems"
appstreamcli validate --no-net "$scratch/usr/share/metainfo/nl.quorel.SlipCleaner.metainfo.xml" ||
  fail "appstreamcli found problems"
# The program claims packing slips by their names, never every text file: installing it changes
# no default program for ".txt".
desktop_types=$(sed -n 's/^MimeType=//p' "$scratch/usr/share/applications/nl.quorel.SlipCleaner.desktop")
[[ $desktop_types == "application/x-quorel-packing-slip;" ]] ||
  fail "the desktop entry claims other types than packing slips: $desktop_types"
mime_root="$scratch/usr/share/mime"
xmllint --noout "$mime_root/packages/nl.quorel.SlipCleaner.xml" ||
  fail "the MIME type's file is no well-formed XML"
# The database built from it alone: its globs match in any case, so they are kept lower case.
update-mime-database "$mime_root" >/dev/null 2>&1 || fail "update-mime-database refused the MIME type"
for glob in '*_gedaan.txt' '*_nieuw.txt'; do
  grep -qxF "60:application/x-quorel-packing-slip:$glob" "$mime_root/globs2" ||
    fail "the MIME database does not name $glob a packing slip"
done
grep -qxF 'application/x-quorel-packing-slip text/plain' "$mime_root/subclasses" ||
  fail "a packing slip is not a kind of text file in the MIME database"
echo "package: desktop entry, MIME type and AppStream metadata valid"

"$source_dir/tests/check_library_paths.sh" --none "$scratch/usr/bin" ||
  fail "an installed program carries a library search path"
! ldd "$scratch/usr/bin/slip-clean" | grep -qi qt || fail "slip-clean links Qt"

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
for page in slip-clean slip_cleaner; do
  man -l "$scratch/usr/share/man/man1/$page.1.gz" 2>&1 | grep "SEE ALSO" >/dev/null ||
    fail "the manual page of $page does not read"
done
echo "package: the unpacked slip-clean cleaned the example slips; both manual pages read"

# The package's own test (debian/tests), as autopkgtest runs it against the installed package:
# here against the unpacked one, from the source tree.
(cd "$source_dir" && PATH="$scratch/usr/bin:$PATH" AUTOPKGTEST_TMP=$(mktemp -d -p "$scratch") \
  debian/tests/clean-example-slips) || fail "the package's autopkgtest failed"
echo "package: the autopkgtest passes against the unpacked slip-clean"

# What bash offers for a command line typed up to its end, in a folder of slips.
complete_line() {
  (cd "$scratch/examples" && bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1"
    read -ra COMP_WORDS <<< "$2"
    COMP_LINE=$2; COMP_POINT=${#2}; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _slip_clean slip-clean "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$scratch/usr/share/bash-completion/completions/slip-clean" "$1")
}
cp "$source_dir/examples/assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt" \
  "$scratch/examples/-dag_GEDAAN.txt"
# A name that starts with '-' is offered in a form the command takes: ./-name, or after '='.
while IFS='|' read -r typed offered; do
  completion=$(complete_line "$typed")
  [[ $completion == "$offered" ]] || fail "bash completes '$typed' as '$completion', not '$offered'"
done <<'EOF_CASES'
slip-clean --dr|--dry-run
slip-clean --all --js|--json
slip-clean --all --min|--min-age
slip-clean --all --wait 10|10
slip-clean --new -da|./-dag_GEDAAN.txt
slip-clean --new=-da|-dag_GEDAAN.txt
EOF_CASES
rm "$scratch/examples/-dag_GEDAAN.txt"
echo "package: bash completes slip-clean's options"

# The units for a drop folder, as systemd reads them for the folder /srv/slips, with the
# unpacked slip-clean in place of /usr/bin/slip-clean: not one complaint (systemd ignores a
# line it can't parse, and says so, but still answers 0); and the service's exposure as
# systemd rates it, which must stay "OK" or better.
if command -v systemd-analyze >/dev/null; then
  dpkg-deb -x "$command" "$scratch"
  units=$scratch/units
  mkdir "$units"
  instance=$(systemd-escape --path /srv/slips)
  for kind in service path timer; do
    sed "s|/usr/bin/slip-clean|$scratch/usr/bin/slip-clean|" \
      "$scratch/usr/lib/systemd/system/slip-clean@.$kind" \
      > "$units/slip-clean@$instance.$kind"
  done
  report=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$units"/* 2>&1) ||
    fail "systemd-analyze verify failed on the units: $report"
  [[ -z $report ]] || fail "systemd finds fault with the units: $report"
  exposure=$(systemd-analyze security --offline=yes --no-pager \
    "$units/slip-clean@$instance.service" 2>&1 | tail -n1) ||
    fail "systemd-analyze security failed on the service: $exposure"
  [[ $exposure =~ (OK|SAFE) ]] || fail "the service is exposed more than it needs: $exposure"
  echo "package: systemd reads the units for a drop folder without a complaint; $exposure"
else
  echo "package: no systemd-analyze here: the units are not verified"
fi

# The upgrade from 1.0.0, which shipped /usr/bin/slip-clean inside the window's package, into a
# scratch dpkg database: a stand-in 1.0.0 package, then this version's. The window's package
# alone is left unconfigured for want of slip-clean, and together they take over the file.
standin=$scratch/standin
mkdir -p "$standin/DEBIAN" "$standin/usr/bin"
printf '#!/bin/sh\necho slip-clean 1.0.0\n' > "$standin/usr/bin/slip-clean"
printf '#!/bin/sh\necho slip_cleaner 1.0.0\n' > "$standin/usr/bin/slip_cleaner"
chmod 755 "$standin/usr/bin/"*
cat > "$standin/DEBIAN/control" <<'CONTROL'
Package: quorel-slip-cleaner
Version: 1.0.0
Architecture: amd64
Maintainer: Quorel Slip Cleaner Maintainers <slip-cleaner@quorel.nl>
Description: the 1.0.0 window package, for the upgrade check
CONTROL
sed -i "s/^Architecture: .*/Architecture: $(dpkg --print-architecture)/" "$standin/DEBIAN/control"
dpkg-deb --root-owner-group -b "$standin" "$scratch/standin.deb" >/dev/null
root=$scratch/upgrade
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root() {
  dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null "$@"
}
in_root -i "$scratch/standin.deb" >/dev/null || fail "the 1.0.0 stand-in did not install"
# dpkg names the missing slip-clean (apt, which reads the same Depends, brings it along).
refusal=$(in_root -i "$window" 2>&1 || true)
grep "depends on slip-clean (= $version); however:" <<< "$refusal" >/dev/null ||
  fail "the window's package does not ask for slip-clean on the upgrade: $refusal"
in_root --force-depends -i "$command" "$window" >/dev/null 2>&1 ||
  fail "slip-clean and the window's package did not install over 1.0.0 together"
[[ $(in_root -S /usr/bin/slip-clean 2>/dev/null) == "slip-clean: /usr/bin/slip-clean" ]] ||
  fail "after the upgrade /usr/bin/slip-clean is not slip-clean's: $(in_root -S /usr/bin/slip-clean 2>&1)"
[[ -x $root/usr/bin/slip-clean ]] || fail "the upgrade lost /usr/bin/slip-clean"
echo "package: an upgrade from 1.0.0 keeps /usr/bin/slip-clean, now in its own package"
