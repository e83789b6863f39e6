#!/usr/bin/env bash
# Large sources as a user converts them: peak memory (GNU time %M) and time
# of whole `conveyor convert` processes on the largest JPEG taken (16384 x
# 12288, baseline: decoded at a DCT scale and streamed), a 16-megapixel
# progressive JPEG (held whole as coefficients by libjpeg) and the largest
# BMP (8192 x 8192, read whole).
#   bench/large_source.sh [build/bin/conveyor]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
for tool in /usr/bin/time cjpeg jpegtran convert python3; do
  command -v "$tool" >/dev/null || { echo "large_source: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

# A pattern that does not compress away, streamed into cjpeg (no 600 MB file).
/usr/bin/python3 - "$work/largest.jpg" <<'PY'
import subprocess, sys
w, h = 16384, 12288
p = subprocess.Popen(["cjpeg", "-quality", "85", "-outfile", sys.argv[1]], stdin=subprocess.PIPE)
p.stdin.write(b"P6\n%d %d\n255\n" % (w, h))
row = bytes((x * 7) % 256 for x in range(w * 3 + 256))
for y in range(h):
    p.stdin.write(row[(y * 5) % 256:][:w * 3])
p.stdin.close()
sys.exit(p.wait())
PY
convert -size 4608x3456 plasma:fractal -quality 90 -sampling-factor 2x2 -interlace JPEG \
  "$work/progressive-16mp.jpg"
convert -size 8192x8192 gradient:navy-orange -type TrueColor "BMP3:$work/largest.bmp"

printf '%-28s %-8s %12s %9s\n' source size "peak memory" seconds
for source in largest.jpg progressive-16mp.jpg largest.bmp; do
  for size in auto 640x480; do
    out="$work/out-$size"
    mkdir -p "$out"
    /usr/bin/time -f "%M %e" -o "$work/time" "$program" convert --to "$out" --size "$size" \
      "$work/$source" >/dev/null 2>&1 || true
    read -r kb seconds <"$work/time"
    printf '%-28s %-8s %9d MiB %9s\n' "$source" "$size" $((kb / 1024)) "$seconds"
  done
done
