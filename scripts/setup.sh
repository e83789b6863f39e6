#!/usr/bin/env bash
# Installs the Debian packages Conveyor needs. Safe to run again: it only
# calls apt when something is missing.
#   --build  what building needs: debian/control's Build-Depends (through
#            apt-get build-dep, so the two never differ), git and ccache
#   --test   what the tests, benchmarks, fuzzing and the package checks need
#   (none)   both, as scripts/start.sh and scripts/test.sh want
# A library the build needs goes into Build-Depends in debian/control, not
# here. A package build (scripts/package.sh) installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=true test=true
case ${1:-} in
  --build) test=false ;;
  --test) build=false ;;
  '') ;;
  *) echo "setup.sh: unknown option $1 (--build or --test)" >&2; exit 2 ;;
esac

build_tools=(
  # dpkg-checkbuilddeps, and what a developer's build uses besides
  dpkg-dev git ccache
)

test_tools=(
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  # a private sound server for the playback tests
  pulseaudio pulseaudio-utils
  # independent programs the tests use as oracles
  libjpeg-turbo-progs libimage-exiftool-perl exiv2 netpbm sox bsdutils
  libheif-examples webp
  # JPEG XL fixtures and their reference decoder (cjxl, djxl)
  libjxl-tools
  # TIFF and camera raw oracles (tiffcp, tiffinfo; dcraw_emu, raw-identify)
  libtiff-tools libraw-bin
  # a CMYK colour profile for the TIFF cases (ghostscript's ps_cmyk.icc)
  libgs-common
  # whole-process benchmarks
  hyperfine linux-perf time
  # driving the real window: X server, window manager, accessibility bus
  xvfb xauth openbox xdotool dbus dbus-x11 at-spi2-core python3-pyatspi python3-gi
  x11-utils x11-apps fonts-dejavu-core imagemagick
  # the window on Wayland, and a private headless Wayland desktop with its
  # screenshot portal for the tests
  qt6-wayland sway swaybg grim wtype pipewire
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
  # ffmpeg makes the compressed memo sources of the sound tests
  ffmpeg
  # stand-in UDisks2 and notification services on a private bus (the card tests)
  python3-dbus
  # the real UDisks2 for the opt-in card case (ctest --preset udisks): the
  # daemon and udisksctl, polkitd, udevd, the card's file systems
  udisks2 polkitd udev dosfstools e2fsprogs
  # building the Debian package and checking it: debhelper, lintian,
  # hardening-check (devscripts), the desktop data's validators
  debhelper devscripts file binutils appstream desktop-file-utils lintian
)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_get() {
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 "$@"
}
updated=false
update_once() {
  if ! $updated; then apt_get update -qq; updated=true; fi
}

missing=()
want=()
$build && want+=("${build_tools[@]}")
$test && want+=("${test_tools[@]}")
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}" >&2
  update_once
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $build && ! dpkg-checkbuilddeps debian/control 2>/dev/null; then
  echo "setup: installing the Build-Depends of debian/control" >&2
  update_once
  apt_get build-dep -y -qq --no-install-recommends "$PWD"
fi
