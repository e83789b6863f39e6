#!/usr/bin/env bash
# TIFF and camera raw sources as a user converts them: peak memory (GNU time
# %M) and time of whole `conveyor convert` processes on a scanner's pages
# (strips, tiles, 16-bit, CMYK with a profile, separate planes read whole)
# and on uncompressed DNGs of a 12- and a 24-megapixel sensor, with and
# without a full-size JPEG preview (written by tests/data/raw/make_dng.py).
#   bench/tiff_raw_sources.sh [build/bin/conveyor]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
for tool in /usr/bin/time convert tiffcp cjpeg python3; do
  command -v "$tool" >/dev/null || { echo "tiff_raw_sources: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
cmyk=/usr/share/color/icc/ghostscript/ps_cmyk.icc
[ -e "$cmyk" ] || { echo "tiff_raw_sources: needs $cmyk (libgs-common)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

# An A4 page at 300 dpi, and the largest side taken.
convert -size 2480x3508 plasma:fractal -seed 5 -depth 8 "$work/page.ppm"
convert "$work/page.ppm" -compress lzw "$work/page-lzw.tif"
convert "$work/page.ppm" -depth 16 -compress zip "$work/page-16bit.tif"
tiffcp -c zip -t -w 256 -l 256 "$work/page-lzw.tif" "$work/page-tiled.tif"
tiffcp -c lzw -p separate "$work/page-lzw.tif" "$work/page-planes.tif"
convert "$work/page.ppm" -profile /usr/share/color/icc/ghostscript/srgb.icc -profile "$cmyk" \
  "$work/page-cmyk.tif"
convert "$work/page.ppm" \( "$work/page.ppm" -negate \) -compress lzw "$work/pages-2.tif"
convert -size 8192x8192 gradient:navy-orange -depth 8 -compress zip "$work/largest-strips.tif"
tiffcp -c zip -t -w 512 -l 512 "$work/largest-strips.tif" "$work/largest-tiles.tif"
# Sensors of 12 and 24 megapixels, uncompressed (as converters write DNGs).
for mp in 12:4000x3000 24:6000x4000; do
  size=${mp#*:}
  convert -size "$size" plasma:fractal -seed 9 -depth 8 "$work/sensor.ppm"
  python3 tests/data/raw/make_dng.py "$work/sensor.ppm" "$work/raw-${mp%%:*}mp.dng"
  cjpeg -quality 90 "$work/sensor.ppm" >"$work/preview.jpg"
  python3 tests/data/raw/make_dng.py "$work/sensor.ppm" "$work/raw-${mp%%:*}mp-preview.dng" \
    --preview "$work/preview.jpg"
done

printf '%-26s %-10s %10s %12s %9s  %s\n' source size "file MiB" "peak memory" seconds outcome
for source in page-lzw.tif page-16bit.tif page-tiled.tif page-planes.tif page-cmyk.tif pages-2.tif \
  largest-strips.tif largest-tiles.tif raw-12mp.dng raw-12mp-preview.dng raw-24mp.dng \
  raw-24mp-preview.dng; do
  for size in 640x480 auto; do
    out="$work/out"
    rm -rf "$out" && mkdir -p "$out"
    status=0
    /usr/bin/time -f "%M %e" -o "$work/time" "$program" convert --to "$out" --size "$size" \
      --on-error skip "$work/$source" >"$work/said" 2>&1 || status=$?
    read -r kb seconds < <(tail -n1 "$work/time")
    if [ "$status" = 0 ]; then outcome=converted; else outcome=$(sed -n 3p "$work/said" | cut -c1-70); fi
    printf '%-26s %-10s %10d %8d MiB %9s  %s\n' "$source" "$size" \
      $(($(stat -c %s "$work/$source") / 1048576)) $((kb / 1024)) "$seconds" "$outcome"
  done
done
