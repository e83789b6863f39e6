#!/usr/bin/env bash
# Installs a built package with apt on a fresh Debian 12 (a minimal bookworm
# made with debootstrap in a temporary folder) and runs both programs there:
# `conveyor --version`, one conversion that must enlarge, and the window
# started as the desktop entry starts it. Needs root and the Debian mirror;
# not part of CI (it downloads a system), run it before a release:
#   scripts/fresh-install-check.sh build-package/conveyor_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

command -v debootstrap >/dev/null || apt-get install -y debootstrap
root=$(mktemp -d)
cleanup() {
  # Lazily when busy: rm must never reach into the host's /dev.
  for m in proc dev/pts dev; do
    umount "$root/$m" 2>/dev/null || umount -l "$root/$m" 2>/dev/null || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== a fresh bookworm in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp "$deb" "$root/tmp/"
# A small picture: it must grow, so the enlarging module is found and loaded.
djpeg -scale 1/8 examples/tower.jpg | cjpeg > "$root/tmp/small.jpg"
# A memo as a phone records it: only the audio module reads it, and that
# module's libraries are recommended, not required.
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a aac "$root/tmp/memo.m4a"

echo "== apt install ./$(basename "$deb")"
chroot "$root" apt-get install -y --no-install-recommends "./tmp/$(basename "$deb")" >/dev/null
chroot "$root" dpkg -s conveyor | sed -n '/^Depends/p'

echo "== the programs"
chroot "$root" /usr/bin/conveyor --version
chroot "$root" sh -ec '
  export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config
  mkdir -p /tmp/home/card
  conveyor convert --to /tmp/home/card --size 640x480 --on-error stop /tmp/small.jpg
  test -s /tmp/home/card/Krvi0001.jpg
  command -v conveyor-window
  test -x /usr/libexec/conveyor/soundpick
  # Every program and module finds its libraries: the Depends are whole
  # (the audio module aside: its libraries are recommended).
  for elf in /usr/bin/conveyor /usr/bin/conveyor-window /usr/libexec/conveyor/soundpick \
    /usr/lib/*/conveyor/*.so; do
    case $elf in */conveyor-audio.so) continue ;; esac
    if ldd "$elf" | grep "not found"; then echo "$elf: a library is missing" >&2; exit 1; fi
  done
  # Without the recommended libraries a compressed memo is refused in words
  # that name them; the picture is written.
  if conveyor convert --to /tmp/home/card --size 640x480 --on-error skip \
    /tmp/small.jpg=/tmp/memo.m4a 2>/tmp/said.txt; then
    echo "a compressed memo was taken without its libraries" >&2; exit 1
  fi
  grep -q "libavformat59" /tmp/said.txt
  test -f /usr/share/applications/org.conveyor.Conveyor.desktop
  mkdir -p -m 0700 /tmp/runtime
  XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen conveyor &
  window=$!
  sleep 3
  kill -0 $window
  kill $window
  wait $window || true
'
echo "== with the recommended packages"
# (apt takes no recommends for a package already installed: named here)
recommended=$(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed -n 's/^ *\(lib[a-z0-9.+-]*\).*/\1/p')
chroot "$root" apt-get install -y $recommended >/dev/null
chroot "$root" sh -ec '
  export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config
  if ldd /usr/lib/*/conveyor/conveyor-audio.so | grep "not found"; then exit 1; fi
  conveyor convert --to /tmp/home/card --size 640x480 --on-error stop /tmp/small.jpg=/tmp/memo.m4a
  ls /tmp/home/card | grep -q "\.wav$"
'
echo "== installed and ran on a fresh Debian 12"
