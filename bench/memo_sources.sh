#!/usr/bin/env bash
# Compressed memos as a user meets them: whole `conveyor convert` processes
# making a picture and its memo from a 10-second M4A and from a 1-hour one
# (only its first ten seconds are decoded), beside the same picture with a
# 10-second WAVE memo (no audio module loaded) and with none. Time by
# hyperfine, peak memory by GNU time.
#   bench/memo_sources.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for tool in ffmpeg hyperfine /usr/bin/time convert; do
  command -v "$tool" >/dev/null || { echo "memo_sources: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
convert -size 640x480 xc:grey "$work/picture.jpg"
# A phone recorder's kind: AAC-LC in M4A, 48 kHz mono, 64 kbit/s.
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:d=10" -c:a aac -b:a 64k "$work/ten.m4a"
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:d=3600" -c:a aac -b:a 64k "$work/hour.m4a"
ff -i "$work/ten.m4a" -c:a pcm_s16le "$work/ten.wav"
printf '%s\n' "sources: $(du -h "$work/ten.m4a" | cut -f1) (10 s M4A), $(du -h "$work/hour.m4a" | cut -f1) (1 h M4A)"

run() {  # the conversion of `picture[=memo]` into a fresh folder
  echo "bash -c 'rm -rf $work/out && mkdir $work/out && $build/bin/conveyor convert --to $work/out --size 640x480 $1 >/dev/null'"
}
hyperfine -N --warmup 2 --runs 20 \
  -n "picture alone" "$(run "$work/picture.jpg")" \
  -n "10 s WAVE memo" "$(run "$work/picture.jpg=$work/ten.wav")" \
  -n "10 s M4A memo" "$(run "$work/picture.jpg=$work/ten.m4a")" \
  -n "1 h M4A memo" "$(run "$work/picture.jpg=$work/hour.m4a")" 2>/dev/null |
  grep -E 'Benchmark|Time|Range'
for memo in ten.wav ten.m4a hour.m4a; do
  rm -rf "$work/m" && mkdir "$work/m"
  /usr/bin/time -f "$memo: peak memory %M KiB, %e s" "$build/bin/conveyor" convert --to "$work/m" \
    --size 640x480 "$work/picture.jpg=$work/$memo" >/dev/null
done
