#!/bin/sh
# Renders the program icon's bitmap sizes from arvelin.svg; the PNGs are kept
# in the repository so that building needs no SVG renderer.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 256; do
  rsvg-convert --width "$size" --height "$size" arvelin.svg --output "arvelin-$size.png"
done
