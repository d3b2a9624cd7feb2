#!/usr/bin/env bash
# Installs what is missing, builds the bundle and halvorn-render, and renders
# the built-in test scene into a folder: the default look, a before/after
# split, and contact sheets of every look and of every stock's grain and
# halation.
#   scripts/demo.sh [output-dir] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/out/demo}"
build="${2:-$root/build}"
jobs="$(nproc)"

"$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs" --target halvorn-render

render="$build/halvorn-render"
mkdir -p "$out"
# PNG results are shown through the generated LogC4-to-Rec.709 view.
"$render" -o "$out/defaults.png" --depth 8
"$render" -o "$out/defaults.exr"
"$render" -o "$out/before-after.png" --depth 8 --compare \
  --set negStock="Portra 400" --set colorProcess="Kodak 2383"
"$render" -o "$out/looks.png" --depth 8 --contact-sheet looks -j 4
"$render" -o "$out/stocks.png" --depth 8 --contact-sheet stocks -j 4
"$render" --write-view-lut "$out/view-logc4-to-rec709.cube"

echo "Demo images in $out:"
ls -1 "$out"
