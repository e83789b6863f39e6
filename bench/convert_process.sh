#!/usr/bin/env bash
# Conversion as a user runs it: whole `conveyor convert` processes beside the
# libjpeg-turbo floor (djpeg -scale 5/8 | cjpeg -quality 75 -sample 2x1),
# timed side by side with hyperfine, with page faults (perf stat) and peak
# memory (GNU time).
#   bench/convert_process.sh [build/bin/conveyor]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
for tool in hyperfine perf /usr/bin/time convert djpeg cjpeg; do
  command -v "$tool" >/dev/null || { echo "convert_process: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
photo="$work/photo.jpg"
# A real photograph at 4000 x 3000, quality 92, 2x2 sampling, as cameras write.
convert ../shared/corpus/exif-samples/mobile/jolla.jpg -resize '4000x3000!' \
  -sampling-factor 2x2 -quality 92 "$photo"
convert ../shared/corpus/exif-samples/mobile/jolla.jpg -resize '4096x4096!' \
  -sampling-factor 2x2 -quality 92 "$work/square.jpg"
mkdir -p "$work/twenty"
for i in $(seq -w 1 20); do cp "$photo" "$work/twenty/photo-$i.jpg"; done

# The floor for one picture: decode at the scale the automatic size needs, encode.
cat >"$work/floor.sh" <<'FLOOR'
#!/bin/sh
djpeg -scale 5/8 "$1" | cjpeg -quality 75 -sample 2x1 >"$2/$(basename "$1")"
FLOOR
chmod +x "$work/floor.sh"
mkdir -p "$work/floor"
floor_one="$work/floor.sh $photo $work/floor"
ours_one="rm -rf $work/out && mkdir $work/out && $program convert --to $work/out --size auto $photo >/dev/null"
floor_twenty="ls $work/twenty/*.jpg | xargs -P2 -I{} $work/floor.sh {} $work/floor"
ours_twenty="rm -rf $work/out20 && mkdir $work/out20 && $program convert --to $work/out20 --size auto $work/twenty/*.jpg >/dev/null"
ours_twenty_j1="rm -rf $work/out21 && mkdir $work/out21 && $program convert -j 1 --to $work/out21 --size auto $work/twenty/*.jpg >/dev/null"

echo "== one 4000 x 3000 photo"
hyperfine -N --warmup 2 --runs 15 \
  -n floor "$floor_one" -n conveyor "bash -c \"$ours_one\"" 2>/dev/null | grep -vE '^\s*$'
echo "== twenty such photos in one call (the floor: two pipelines at a time)"
hyperfine -N --warmup 1 --runs 5 \
  -n floor-xargs-P2 "bash -c \"$floor_twenty\"" -n conveyor "bash -c \"$ours_twenty\"" \
  -n conveyor-j1 "bash -c \"$ours_twenty_j1\"" 2>/dev/null | grep -vE '^\s*$'

echo "== page faults, one photo"
mkdir -p "$work/pf"
perf stat -e page-faults -x, -- "$program" convert --to "$work/pf" --size auto "$photo" 2>&1 >/dev/null \
  | awk -F, '/page-faults/ {print "conveyor: " $1 " page faults"}' || echo "perf stat not supported here"
echo "== peak memory"
mkdir -p "$work/m1" "$work/m2"
/usr/bin/time -f "4096 x 4096 source: %M KiB peak" "$program" convert --to "$work/m1" --size auto \
  "$work/square.jpg" >/dev/null
/usr/bin/time -f "twenty 4000 x 3000 photos: %M KiB peak" "$program" convert --to "$work/m2" \
  --size auto "$work/twenty/"*.jpg >/dev/null
