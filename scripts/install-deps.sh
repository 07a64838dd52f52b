#!/usr/bin/env bash
# Installs what building, running and testing the slip cleaner needs, where it is missing:
# Debian/Ubuntu packages with apt-get (through sudo when not root), or Homebrew on macOS.
set -euo pipefail

debian_packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-dev
  libgtest-dev libbenchmark-dev libxxhash-dev
  qt6-base-dev qt6-qpa-plugins qt6-gtk-platformtheme libgl-dev fonts-dejavu-core
  xvfb xauth xdotool imagemagick tesseract-ocr tesseract-ocr-eng
  dpkg-dev debhelper lintian bash-completion file desktop-file-utils appstream man-db
  dbus-daemon libglib2.0-bin at-spi2-core python3-pyatspi
)
brew_packages=(cmake ninja googletest google-benchmark xxhash qt llvm clang-format imagemagick tesseract)

if [[ "$(uname -s)" == Darwin ]]; then
  command -v brew >/dev/null || { echo "Homebrew is needed: https://brew.sh" >&2; exit 1; }
  missing=()
  for package in "${brew_packages[@]}"; do
    brew list --formula "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if ((${#missing[@]})); then
    brew install "${missing[@]}"
  fi
  exit 0
fi

if ! command -v apt-get >/dev/null; then
  echo "This script knows apt-get (Debian, Ubuntu) and Homebrew (macOS); install these by hand:" \
       "${debian_packages[*]}" >&2
  exit 1
fi
missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
