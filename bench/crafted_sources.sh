#!/usr/bin/env bash
# Crafted sources as a user meets them: whole `conveyor convert` processes
# on tiny files that claim huge pictures or costly decoding (made by
# tests/data/crafted/make_crafted.py, with its large ones; the crafted HEIFs
# kept beside it), each timed with its peak memory (GNU time %M), then one
# run of -j 64 over sixty-four of them. Goals: every file ends within 2 s
# with a picture or a sentence, within 160 MiB; the -j 64 run within 512 MiB.
#   bench/crafted_sources.sh [build/bin/conveyor]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/bin/conveyor}")
for tool in /usr/bin/time python3 cjpeg; do
  command -v "$tool" >/dev/null || { echo "crafted_sources: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
python3 tests/data/crafted/make_crafted.py --large "$work/set"
cp tests/data/crafted/*.heic "$work/set/" 2>/dev/null || true

missed=0
printf '%-34s %10s %9s %9s  %s\n' source bytes "peak MiB" seconds outcome
for source in "$work"/set/*; do
  name=$(basename "$source")
  rm -rf "$work/out" && mkdir -p "$work/out"
  status=0
  /usr/bin/time -f "%M %e" -o "$work/time" "$program" convert --to "$work/out" "$source" \
    >"$work/said" 2>&1 || status=$?
  read -r kb seconds < <(tail -n1 "$work/time")
  if [ "$status" = 0 ]; then outcome=converted; else outcome=$(grep -v '^\[' "$work/said" | sed -n 2p | cut -c1-60); fi
  printf '%-34s %10d %9d %9s  %s\n' "$name" "$(stat -c %s "$source")" $((kb / 1024)) "$seconds" "$outcome"
  if [ $((kb / 1024)) -gt 160 ] || awk "BEGIN{exit !($seconds > 2)}"; then missed=1; fi
  [ "$status" = 0 ] || [ "$status" = 1 ] || { echo "  exit status $status: neither a picture nor a sentence"; missed=1; }
done

# The worst of them for memory, again and again: sixty-four jobs at once.
mkdir -p "$work/many"
i=0
while [ $i -lt 64 ]; do
  for name in interlaced-1bit-8192.png interlaced-16bit-8192.png animated-canvas-8192.webp \
    lossless-8192.webp lossless-2048.webp interlaced-rgb-8192.png; do
    [ $i -lt 64 ] && cp "$work/set/$name" "$work/many/$i-$name"
    i=$((i + 1))
  done
done
for heic in "$work"/set/*.heic; do
  [ -e "$heic" ] || continue
  cp "$heic" "$work/many/zz-$(basename "$heic")"
done
rm -rf "$work/out" && mkdir -p "$work/out"
/usr/bin/time -f "%M %e" -o "$work/time" "$program" convert -j 64 --to "$work/out" \
  "$work"/many/* >/dev/null 2>&1 || true
read -r kb seconds < <(tail -n1 "$work/time")
count=$(ls "$work/many" | wc -l)
printf '%-34s %10s %9d %9s  %s\n' "-j 64 over $count files" - $((kb / 1024)) "$seconds" \
  "$(ls "$work/out" | wc -l) pictures written"
[ $((kb / 1024)) -le 512 ] || missed=1
if [ "$missed" = 0 ]; then echo "goals met"; else echo "a goal was missed"; exit 1; fi
