#!/usr/bin/env bash
# Sound as a user meets it: Play to the first heard sample (on a private
# pulseaudio whose null sink is recorded), and a half-hour recording made
# into a camera memo by whole `conveyor convert` processes.
#   bench/sound_bench.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for tool in pulseaudio parec sox hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sound_bench: needs $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
server=
trap '[[ -n $server ]] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/pulse"
cat >"$work/pulse/default.pa" <<PA
load-module module-null-sink sink_name=memo norewinds=1
set-default-sink memo
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
PA
XDG_RUNTIME_DIR="$work/pulse" HOME="$work/pulse" pulseaudio -n --daemonize=no \
  --exit-idle-time=-1 --log-level=0 -F "$work/pulse/default.pa" &
server=$!
for _ in $(seq 100); do [[ -S $work/pulse/native ]] && break; sleep 0.05; done
export PULSE_SERVER="unix:$work/pulse/native" XDG_CONFIG_HOME="$work/config"

echo "== Play Sound: from Play to the first sample heard at the sink"
"$build/bench/play_latency"

echo "== a 30-minute stereo 44.1 kHz recording (318 MB) as a memo"
sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 1800 sine 440
convert -size 640x480 xc:grey "$work/picture.jpg"
hyperfine -N --warmup 1 --runs 10 \
  "bash -c 'rm -rf $work/out && mkdir $work/out && $build/bin/conveyor convert --to $work/out --size 640x480 $work/picture.jpg=$work/long.wav >/dev/null'" \
  2>/dev/null | grep -E 'Time|Range'
mkdir -p "$work/m"
/usr/bin/time -f "peak memory: %M KiB" "$build/bin/conveyor" convert --to "$work/m" --size 640x480 \
  "$work/picture.jpg=$work/long.wav" >/dev/null
