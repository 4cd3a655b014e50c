#!/usr/bin/env bash
# Makes the README's picture of the window (docs/window.png) on Qt's offscreen
# platform: the sample workbooks under examples/ converted in the window.
# Usage: scripts/screenshot.sh [output.png [idle.png]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/docs/window.png"}
mkdir -p "$(dirname "$out")"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j2 --target tabrix_screenshot
QT_QPA_PLATFORM=offscreen "$root/build/tabrix_screenshot" "$root/examples" "$out" ${2:+"$2"}
# A palette of 256 colours keeps the picture small (ImageMagick; without it the
# picture stays as drawn).
if command -v convert >/dev/null; then
  convert "$out" -strip -colors 256 "PNG8:$out"
fi
echo "Picture: $out"
