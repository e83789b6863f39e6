#!/usr/bin/env bash
# Large sources as a user converts them: peak memory (GNU time %M) and time of
# whole `conveyor convert` processes on the largest JPEG taken (16384 x 12288,
# baseline: decoded at a DCT scale and streamed), a 16-megapixel progressive
# JPEG (held whole as coefficients by libjpeg) and the largest BMP (8192 x
# 8192, its rows read from the file as wanted); then today's sources at a
# phone's 12 megapixels (HEIC, PNG, 16-bit PNG with transparency, WebP, a
# Display P3 JPEG beside the same JPEG without its profile, AVIF, JPEG XL lossy,
# lossless and with alpha) and the largest
# PNG taken.
#   bench/large_source.sh [build/bin/conveyor]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
for tool in /usr/bin/time cjpeg jpegtran convert python3 heif-enc cwebp exiftool cjxl; do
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
    read -r kb seconds < <(tail -n1 "$work/time")
    printf '%-28s %-8s %9d MiB %9s\n' "$source" "$size" $((kb / 1024)) "$seconds"
  done
done

# A phone's 4032 x 3024 photo in today's formats.
convert -size 4032x3024 plasma:fractal -seed 11 "$work/phone.ppm"
# As phones code it: 8-bit 4:2:0 (heif-enc keeps a JPEG's; from a PNG it
# would code 4:4:4, from a 16-bit one 10 bits).
convert "$work/phone.ppm" -depth 8 -sampling-factor 2x2 -quality 95 "$work/phone-420.jpg"
heif-enc -q 80 "$work/phone-420.jpg" -o "$work/phone.heic" >/dev/null
convert "$work/phone.ppm" "$work/phone.png"
convert "$work/phone.ppm" -depth 16 -alpha set -channel A -fx 'i/w' +channel "PNG64:$work/phone-16bit-alpha.png"
cwebp -quiet -q 80 "$work/phone.ppm" -o "$work/phone.webp"
convert "$work/phone.ppm" -quality 92 "$work/phone.jpg"
heif-enc -A -q 60 "$work/phone-420.jpg" -o "$work/phone.avif" >/dev/null
cjxl -d 1 "$work/phone.png" "$work/phone.jxl" 2>/dev/null
cjxl -d 0 -e 1 "$work/phone.png" "$work/phone-lossless.jxl" 2>/dev/null
convert "$work/phone.ppm" -alpha set -channel A -fx 'i/w' +channel "PNG32:$work/phone-alpha.png"
cjxl -d 0 -e 1 "$work/phone-alpha.png" "$work/phone-lossless-alpha.jxl" 2>/dev/null
# Display P3, as lcms describes it, written beside the same compressed data.
/usr/bin/python3 bench/make_p3_profile.py "$work/p3.icc"
exiftool -q -o "$work/phone-p3.jpg" "-icc_profile<=$work/p3.icc" "$work/phone.jpg"
/usr/bin/python3 - "$work/largest.png" <<'PY'
import struct, sys, zlib
w = h = 8192
z = zlib.compressobj(6)
row = bytes((x * 7) % 256 for x in range(w * 3 + 256))
data = b"".join(z.compress(b"\0" + row[(y * 5) % 256:][:w * 3]) for y in range(h)) + z.flush()
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", data) + chunk(b"IEND", b""))
PY
for source in phone.jpg phone-p3.jpg phone.heic phone.png phone-16bit-alpha.png phone.webp \
  phone.avif phone.jxl phone-lossless.jxl phone-lossless-alpha.jxl largest.png; do
  out="$work/out-today"
  mkdir -p "$out"
  /usr/bin/time -f "%M %e" -o "$work/time" "$program" convert --to "$out" --size auto \
    "$work/$source" >/dev/null 2>&1 || true
  read -r kb seconds < <(tail -n1 "$work/time")
  printf '%-28s %-8s %9d MiB %9s\n' "$source" auto $((kb / 1024)) "$seconds"
done
