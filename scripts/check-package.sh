#!/usr/bin/env bash
# Checks a built package: its desktop data validates, lintian finds no
# errors, and the programs extracted into a temporary root (dpkg-deb -x, not
# installed) answer --version, find their private parts and convert a picture.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

echo "== desktop data"
desktop-file-validate "$root"/usr/share/applications/conveyor.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/org.conveyor.conveyor.metainfo.xml
for page in "$root"/usr/share/man/man1/*.1.gz; do
  # From the manual's root, where a ".so" page's target is found.
  warnings=$(cd "$root/usr/share/man" && zcat "$page" |
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)
  if [[ -n "$warnings" ]]; then echo "$page: $warnings" >&2; exit 1; fi
done

echo "== lintian"
# Errors and warnings both fail the check.
lintian --fail-on error,warning "$deb"

echo "== the extracted programs"
bin="$root/usr/bin"
"$bin/conveyor" --version
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
test -x "$root/usr/lib/$multiarch/conveyor/SoundPick.mdl"
test -f "$root/usr/lib/$multiarch/conveyor/conveyor-cubic.so"
test -f "$root/usr/lib/$multiarch/conveyor/conveyor-pictures.so"
work="$root/work"
mkdir -p "$work/card"
# A small picture: it must grow, so the enlarging module is found and loaded.
djpeg -scale 1/8 examples/tower.jpg | cjpeg > "$work/small.jpg"
HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin/conveyor" convert --to "$work/card" \
  --size 640x480 --on-error stop "$work/small.jpg"
test -s "$work/card/Krvi0001.jpg"
djpeg -pnm -outfile "$work/decoded.ppm" "$work/card/Krvi0001.jpg"
[[ "$(sed -n 2p "$work/decoded.ppm")" == "640 480" ]]
# Without a private module the installed program says so: it never falls
# back on the folder the package was built in.
#   refused_without MODULE PICTURE WORDS
refused_without() {
  mv "$root/usr/lib/$multiarch/conveyor/$1" "$work/$1"
  if HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin/conveyor" convert --to "$work/card" \
    --size 640x480 --on-error skip "$2" 2>"$work/said.txt"; then
    echo "converted $2 without $1" >&2
    exit 1
  fi
  grep -q "$3" "$work/said.txt"
  mv "$work/$1" "$root/usr/lib/$multiarch/conveyor/$1"
}
refused_without conveyor-cubic.so "$work/small.jpg" "enlarging module"
# A PNG goes through the picture module.
convert -size 80x60 gradient:red-blue "$work/shot.png"
HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin/conveyor" convert --to "$work/card" \
  --size 640x480 --on-error stop "$work/shot.png"
test -s "$work/card/Krvi0002.jpg"
refused_without conveyor-pictures.so "$work/shot.png" "picture module"

# The desktop entry's command starts the window and it stays up.
exec_line=$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/conveyor.desktop)
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=offscreen PATH="$bin:$PATH" $exec_line &
window=$!
mkdir -p -m 0700 "$work/runtime"
sleep 3
if ! kill -0 "$window" 2>/dev/null; then
  wait "$window" || true
  echo "the window did not stay up" >&2
  exit 1
fi
kill "$window"
wait "$window" || true
echo "== package checked"
