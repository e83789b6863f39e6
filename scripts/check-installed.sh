#!/usr/bin/env bash
# Runs Conveyor's programs as installed under ROOT (a package extracted with
# dpkg-deb -x, or / for the installed package): they answer --version, find
# SoundPick and their private modules, convert a picture that must grow and
# a PNG, and the desktop entry's command starts the window, which stays up.
# Under a ROOT other than / it also takes each module away and sees the
# program say so instead of falling back on the folder it was built in.
#   scripts/check-installed.sh ROOT
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:?usage: check-installed.sh ROOT}
root=${root%/}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
bin="$root/usr/bin"
modules="$root/usr/lib/$multiarch/conveyor"
"$bin/conveyor" --version
test -x "$root/usr/libexec/conveyor/soundpick"
test -x "$root/usr/libexec/conveyor/conveyor-raw"
test -f "$modules/conveyor-cubic.so"
test -f "$modules/conveyor-pictures.so"
test -f "$modules/conveyor-audio.so"
test -f "$modules/conveyor-udisks.so"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/card"
run() { HOME="$work" XDG_CONFIG_HOME="$work/config" "$@"; }
# A small picture: it must grow, so the enlarging module is found and loaded.
djpeg -scale 1/8 examples/tower.jpg | cjpeg > "$work/small.jpg"
run "$bin/conveyor" convert --to "$work/card" --size 640x480 --on-error stop "$work/small.jpg"
test -s "$work/card/Krvi0001.jpg"
djpeg -pnm -outfile "$work/decoded.ppm" "$work/card/Krvi0001.jpg"
[[ "$(sed -n 2p "$work/decoded.ppm")" == "640 480" ]]
# A PNG goes through the picture module.
convert -size 80x60 gradient:red-blue "$work/shot.png"
run "$bin/conveyor" convert --to "$work/card" --size 640x480 --on-error stop "$work/shot.png"
test -s "$work/card/Krvi0002.jpg"
# A memo recorded as an M4A goes through the audio module.
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a aac "$work/memo.m4a"
run "$bin/conveyor" convert --to "$work/card" --size 640x480 --on-error stop "$work/shot.png=$work/memo.m4a"
test -s "$work/card/Krvi0003.jpg"
test -s "$work/card/Krvi0003.wav"
# A camera raw is read by LibRaw in the raw decoder's own process.
convert -size 96x64 gradient:red-blue -depth 8 "$work/raw.ppm"
python3 tests/data/raw/make_dng.py "$work/raw.ppm" "$work/shot.dng"
run "$bin/conveyor" convert --to "$work/card" --size 640x480 --on-error stop "$work/shot.dng"
test -s "$work/card/Krvi0004.jpg"

if [[ -n $root ]]; then
  #   refused_without MODULE PICTURE WORDS
  refused_without() {
    mv "$modules/$1" "$work/$1"
    if run "$bin/conveyor" convert --to "$work/card" --size 640x480 --on-error skip "$2" \
      2>"$work/said.txt"; then
      echo "converted $2 without $1" >&2
      exit 1
    fi
    grep -q "$3" "$work/said.txt"
    mv "$work/$1" "$modules/$1"
  }
  refused_without conveyor-cubic.so "$work/small.jpg" "enlarging module"
  refused_without conveyor-pictures.so "$work/shot.png" "picture module"
  refused_without conveyor-audio.so "$work/shot.png=$work/memo.m4a" "audio module"
  # The raw decoder is a program of libexec, not a module.
  modules="$root/usr/libexec/conveyor" refused_without conveyor-raw "$work/shot.dng" \
    "raw decoder (conveyor-raw), which is missing"
fi

# The desktop entry's command starts the window and it stays up.
exec_line=$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/org.conveyor.Conveyor.desktop)
mkdir -p -m 0700 "$work/runtime"
# Started straight from here, not from a function: the pid is the program's.
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen PATH="$bin:$PATH" $exec_line &
window=$!
sleep 3
if ! kill -0 "$window" 2>/dev/null; then
  wait "$window" || true
  echo "the window did not stay up" >&2
  exit 1
fi
kill "$window"
wait "$window" || true
echo "== the installed programs ran"
