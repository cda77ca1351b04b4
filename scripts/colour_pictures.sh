#!/usr/bin/env bash
# Writes the pictures the README shows in "Colours and plates": coloured
# files drawn by orrery-thumbnailer at 256 pixels into examples/pictures/,
# and, with --sheet FILE (ImageMagick's montage), a contact sheet of every
# coloured test file beside the picture its slicer embedded (plate 1), for
# checking by eye.
# Usage: bash scripts/colour_pictures.sh [BUILD] [--sheet FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
sheet=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sheet) sheet=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
cmake --build "$build" -j"$(nproc)" --target orrery-thumbnailer >/dev/null
thumb="$build/thumbnailer/orrery-thumbnailer"
mkdir -p examples/pictures
# name, file
pictures=(
  "bambu-plate-1 tests/data/slicer/lanbu__multiplate_separated_filaments.3mf"
  "prusa-volumes tests/data/slicer/prusaslicer__IDEX_Calibration.3mf"
  "3mf-vertex-colours tests/data/corpus/3mf/samples__material_pyramid_vertexcolor.3mf"
)
for row in "${pictures[@]}"; do
  set -- $row
  "$thumb" "$2" "examples/pictures/$1.png" 256
  "$thumb" --grey "$2" "examples/pictures/$1-grey.png" 256
  echo "examples/pictures/$1.png"
done
if [ -n "$sheet" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tiles=()
  for f in tests/data/slicer/*.3mf tests/data/corpus/3mf/*.3mf tests/data/corpus/stl/* tests/data/corpus/obj/*.obj; do
    [ -f "$f" ] || continue
    b=$(basename "$f")
    "$thumb" --opaque "$f" "$work/$b.png" 200 2>/dev/null || continue
    "$thumb" --opaque --grey "$f" "$work/$b.grey.png" 200 2>/dev/null || continue
    cmp -s "$work/$b.png" "$work/$b.grey.png" && continue  # no colours
    tiles+=("$work/$b.png")
    if unzip -p "$f" Metadata/plate_1.png >"$work/$b.slicer.png" 2>/dev/null && [ -s "$work/$b.slicer.png" ]; then
      tiles+=("$work/$b.slicer.png")
    else
      tiles+=("$work/$b.grey.png")
    fi
  done
  montage -label '%f' "${tiles[@]}" -tile 6x -geometry 200x200+4+4 -pointsize 9 "$sheet"
  echo "$sheet"
fi
