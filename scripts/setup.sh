#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Conveyor
# needs. Safe to run again: it only calls apt when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  # core libraries
  libjpeg62-turbo-dev libopencv-imgproc-dev libcli11-dev
  # PNG, WebP and HEIF sources and colour profiles (the picture module)
  libheif-dev libspng-dev libwebp-dev liblcms2-dev
  # the window
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libxcb1-dev libxcb-keysyms1-dev libxcb-shm0-dev
  # Wayland: Qt's native-interface header (the window's wl_surface) and the
  # xdg-foreign protocol that places SoundPick's dialog over the window
  qt6-base-private-dev libwayland-dev wayland-protocols
  # sound output (both programs) and a private sound server for its tests
  libpulse-dev pulseaudio pulseaudio-utils
  # compressed memos (the audio module): FFmpeg's demuxers, decoders and
  # resampler; ffmpeg makes the tests' sources
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  # independent programs the tests use as oracles
  libjpeg-turbo-progs libimage-exiftool-perl exiv2 netpbm sox bsdutils
  libheif-examples webp
  # whole-process benchmarks
  hyperfine linux-perf time
  # driving the real window: X server, window manager, accessibility bus
  xvfb xauth openbox xdotool dbus dbus-x11 at-spi2-core python3-pyatspi python3-gi
  x11-utils x11-apps fonts-dejavu-core imagemagick
  # the window on Wayland, and a private headless Wayland desktop with its
  # screenshot portal for the tests
  qt6-wayland sway swaybg grim wtype pipewire
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
  # the Debian package and its checks
  dpkg-dev file appstream desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
