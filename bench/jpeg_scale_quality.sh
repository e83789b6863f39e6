#!/usr/bin/env bash
# The quality of the engine's JPEG reduction against the exact area average
# of the full-resolution decode, for the DCT scale that just covers the
# target and for the scale the engine decodes at (bench/scale_quality.cpp):
# every corpus photo at the automatic size, and noise pictures at a size
# pair for each scale the automatic choice lands on.
#   bench/jpeg_scale_quality.sh [build/bench/scale_quality]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/bench/scale_quality}")
corpus=../shared/corpus/exif-samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool_needed in convert identify python3; do
  command -v "$tool_needed" >/dev/null || { echo "jpeg_scale_quality: needs $tool_needed" >&2; exit 1; }
done
# The automatic choice's frame and the fitted size, as the engine plans it
# (stored sides; a kept camera size is not reduced and is left out).
target() {
  python3 - "$1" "$2" <<'PY'
import sys
w, h = float(sys.argv[1]), float(sys.argv[2])
kept = {(1800,1200),(2544,1904),(1984,1488),(1024,768),(1280,960),(640,480),(1600,1200),(2048,1536)}
if (w, h) in kept or (h, w) in kept: sys.exit(0)
if w < 1600 and h < 1200: fw, fh = 640, 480
elif (w < 2048 and 1200 <= h < 1536) or (1600 <= w < 2048 and h < 1200): fw, fh = 1600, 1200
else: fw, fh = 2048, 1536
import struct
f = lambda v: struct.unpack('f', struct.pack('f', v))[0]
rw, rh = f(fw / w), f(fh / h)
nw, nh = (f(w * rh), fh) if rh < rw else (fw, f(h * rw))
print(int(nw), int(nh))
PY
}
cases=()
add() {  # file
  local size t
  size=$(identify -format '%w %h' "$1[0]" 2>/dev/null) || return 0
  t=$(target $size)
  [[ -n $t ]] && cases+=("$1" $t)
  return 0
}
while IFS= read -r -d '' photo; do
  add "$photo"
done < <(find "$corpus" -name '*.jpg' -size +200k -print0 | sort -z)
# Noise: each size lands on another scale (5/8, 6/8, 7/8 to 2048 x 1536,
# 7/8 to 1600 x 1200, 5/8 to 640 x 480, 3/8 to 1536 x 1536), 4:2:0 and 4:4:4.
for size in 4000x3000 3264x2448 2400x1800 2000x1500 1200x900 4096x4096; do
  for sampling in 2x2 1x1; do
    convert -size "$size" xc:gray +noise Random -sampling-factor "$sampling" -quality 92 \
      "$work/noise-$size-$sampling.jpg"
    add "$work/noise-$size-$sampling.jpg"
  done
done
"$tool" "${cases[@]}"
