#!/usr/bin/env bash
# Renders the icon's PNG sizes from its SVG source (needs rsvg-convert, from librsvg2-bin).
# The PNGs are committed, so that building needs no SVG renderer; run this after editing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" nl.quorel.SlipCleaner.svg -o "nl.quorel.SlipCleaner-$size.png"
done
# The Windows icon, from the same PNGs (ImageMagick):
convert nl.quorel.SlipCleaner-{16,24,32,48,64,128,256}.png ../windows/SlipCleaner.ico
