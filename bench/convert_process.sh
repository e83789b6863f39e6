#!/usr/bin/env bash
# Conversion as a user runs it: whole `conveyor convert` processes beside the
# libjpeg-turbo floor (djpeg -scale 5/8 | cjpeg -quality 75 -sample 2x1),
# timed side by side with hyperfine, on real camera photos of 3000-4032 px
# from the corpus and on a noise picture, and on a phone's HEIC beside
# libheif's heif-convert; with page faults (perf stat), peak
# memory (GNU time) and where a one-core batch spends its time (perf record).
#   bench/convert_process.sh [build/bin/conveyor [another/conveyor]]
# A second program (an older build, say) is timed in the same runs. The
# one-core cases run on core CONVEYOR_BENCH_CORE (0 unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
core=${CONVEYOR_BENCH_CORE:-0}
other=${2:+$(realpath "$2")}
corpus=../shared/corpus/exif-samples
for tool in hyperfine perf /usr/bin/time convert djpeg cjpeg taskset /usr/bin/python3 heif-enc \
  heif-convert; do
  command -v "$tool" >/dev/null || { echo "convert_process: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[[ -d $corpus ]] || { echo "convert_process: needs the corpus at $corpus" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# Sixteen real photos: four each of the iPhone HDR pair (3264 x 2448), the
# Jolla phone's (3264 x 2448) and the 4032 x 3024 one.
photos=("$corpus/hdr/iphone_hdr_YES.jpg" "$corpus/hdr/iphone_hdr_NO.jpg"
  "$corpus/mobile/jolla.jpg" "$corpus/tests/42_IndexError.jpg")
mkdir -p "$work/sixteen"
for i in 1 2 3 4; do
  for p in "${photos[@]}"; do cp "$p" "$work/sixteen/$i-$(basename "$p")"; done
done
sixteen=$(ls "$work"/sixteen/*.jpg | tr '\n' ' ')
photo="$work/sixteen/1-42_IndexError.jpg"
# Noise: every coefficient costs the decoder, every pixel the reduction.
convert -size 4000x3000 xc:gray +noise Random -sampling-factor 2x2 -quality 92 "$work/noise.jpg"
convert "$corpus/mobile/jolla.jpg" -resize '4096x4096!' -sampling-factor 2x2 -quality 92 \
  "$work/square.jpg"

# A phone's HEIC: 4032 x 3024 in a grid of 512 x 512 tiles, a Display P3
# profile and an Exif block (bench/make_phone_heic.py arranges the tiles
# heif-enc codes), and sixteen copies of it.
convert "$corpus/mobile/jolla.jpg" -resize '4032x3024!' -strip -background black \
  -extent 4096x3072 -crop 512x512 +repage -sampling-factor 2x2 -quality 95 "$work/tile-%02d.jpg"
heif-enc -q 80 "$work"/tile-*.jpg -o "$work/tiles.heic" >/dev/null
/usr/bin/python3 bench/make_p3_profile.py "$work/p3.icc"
mkdir -p "$work/heics"
/usr/bin/python3 bench/make_phone_heic.py "$work/tiles.heic" "$work/p3.icc" "$corpus/mobile/jolla.jpg" \
  "$work/heics/01.heic"
rm -f "$work"/tile-*.jpg "$work/tiles.heic"
for i in $(seq -w 2 16); do cp "$work/heics/01.heic" "$work/heics/$i.heic"; done
heic="$work/heics/01.heic"
heics=$(ls "$work"/heics/*.heic | tr '\n' ' ')
# What libheif's own tool makes of it: the decoded picture as a full-size JPEG.
cat >"$work/heif_floor.sh" <<'FLOOR'
#!/bin/sh
heif-convert -q 75 "$1" "$2/$(basename "$1").jpg" >/dev/null
FLOOR
chmod +x "$work/heif_floor.sh"
heif_batch() {  # $1: parallel conversions
  echo "sh -c 'ls $work/heics/*.heic | xargs -P$1 -I{} $work/heif_floor.sh {} $work/floor'"
}

# The floor for one picture: decode at 5/8 (what the automatic size needs of
# a 4000-px photo), encode.
cat >"$work/floor.sh" <<'FLOOR'
#!/bin/sh
djpeg -scale 5/8 "$1" | cjpeg -quality 75 -sample 2x1 >"$2/$(basename "$1")"
FLOOR
chmod +x "$work/floor.sh"
mkdir -p "$work/floor"
clean="sh -c 'rm -rf $work/out $work/floor && mkdir $work/out $work/floor'"
floor_batch() {  # $1: parallel pipelines
  echo "sh -c 'ls $work/sixteen/*.jpg | xargs -P$1 -I{} $work/floor.sh {} $work/floor'"
}
# hyperfine arguments for ours (and the other program): $1 runs it (taskset),
# $2 are extra options, $3 the pictures.
ours() {
  local args=(-n conveyor "$1$program convert $2 --to $work/out --size auto $3")
  [[ -n $other ]] && args+=(-n other "$1$other convert $2 --to $work/out --size auto $3")
  printf '%s\0' "${args[@]}"
}
# Times the commands side by side and prints each one's mean against the first.
compare() {  # $1: title, $2: runs, then hyperfine's -n/command pairs
  local title=$1 runs=$2
  shift 2
  echo "== $title"
  hyperfine -N --warmup 2 --runs "$runs" --prepare "$clean" --export-json "$work/t.json" "$@" \
    2>"$work/hf.err" | grep -E '^(Benchmark|  Time|  Range)' || true
  /usr/bin/python3 - "$work/t.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["mean"]
for x in r:
    print(f"   {x['command'][:14]:14} {x['mean'] * 1000:8.1f} ms  {x['mean'] / base:5.2f}x {r[0]['command']}"
          f"   (user+sys {(x['user'] + x['system']) * 1000:7.1f} ms)")
PY
}

mapfile -d '' one < <(ours "" "" "$photo")
compare "one 4032 x 3024 photo" 15 -n floor "$work/floor.sh $photo $work/floor" "${one[@]}"
mapfile -d '' one < <(ours "" "" "$work/noise.jpg")
compare "one 4000 x 3000 noise picture" 10 -n floor "$work/floor.sh $work/noise.jpg $work/floor" \
  "${one[@]}"
mapfile -d '' batch < <(ours "" "" "$sixteen")
compare "sixteen photos in one call (the floor: two pipelines at a time)" 5 \
  -n floor-xargs-P2 "$(floor_batch 2)" "${batch[@]}"
mapfile -d '' batch < <(ours "taskset -c $core " "-j 1" "$sixteen")
compare "sixteen photos on one core (taskset -c $core; the floor one at a time)" 5 \
  -n floor-xargs-P1 "taskset -c $core $(floor_batch 1)" "${batch[@]}"

mapfile -d '' one < <(ours "" "" "$heic")
compare "one phone HEIC (4032 x 3024, 512 x 512 tiles, Display P3)" 10 \
  -n heif-convert "$work/heif_floor.sh $heic $work/floor" "${one[@]}"
mapfile -d '' one < <(ours "taskset -c $core " "" "$heic")
compare "the same on one core (taskset -c $core)" 5 \
  -n heif-convert "taskset -c $core $work/heif_floor.sh $heic $work/floor" "${one[@]}"
mapfile -d '' batch < <(ours "" "" "$heics")
compare "sixteen HEICs in one call (heif-convert two at a time)" 3 \
  -n heif-convert-P2 "$(heif_batch 2)" "${batch[@]}"

echo "== page faults, one photo"
for source in "$photo" "$work/noise.jpg" "$heic"; do
  mkdir -p "$work/pf" && rm -f "$work/pf"/*
  perf stat -e page-faults -x, -- "$program" convert --to "$work/pf" --size auto "$source" 2>&1 >/dev/null \
    | awk -F, -v s="$(basename "$source")" '/page-faults/ {print "conveyor, " s ": " $1 " page faults"}' \
    || echo "perf stat not supported here"
done
echo "== peak memory"
mkdir -p "$work/m1" "$work/m2"
/usr/bin/time -f "4096 x 4096 source: %M KiB peak" "$program" convert --to "$work/m1" --size auto \
  "$work/square.jpg" >/dev/null
rm -f "$work/m1"/*
/usr/bin/time -f "one phone HEIC: %M KiB peak" "$program" convert --to "$work/m1" --size auto \
  "$heic" >/dev/null
# shellcheck disable=SC2086
/usr/bin/time -f "sixteen photos: %M KiB peak" "$program" convert --to "$work/m2" --size auto \
  $sixteen >/dev/null

echo "== where one core's time goes (perf record, sixteen photos, -j 1)"
rm -rf "$work/out" && mkdir "$work/out"
# shellcheck disable=SC2086
if perf record -q -o "$work/perf.data" -F 2000 -- "$program" convert -j 1 --to "$work/out" \
  --size auto $sixteen >/dev/null 2>&1; then
  perf report -i "$work/perf.data" --stdio --sort dso,sym 2>/dev/null >"$work/report.txt"
  grep -m12 -E '^ +[0-9]' "$work/report.txt"
  awk '/^ +[0-9]/ && /imaging::(area::|Area|Resample)/ {sub("%", "", $1); s += $1}
       END {printf "the area reduction: %.1f%% of the samples\n", s}' "$work/report.txt"
else
  echo "perf record not permitted here"
fi
