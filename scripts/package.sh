#!/usr/bin/env bash
# Builds the Debian packages with debhelper (debian/), as Debian builds
# them: dpkg-buildpackage -us -uc -b on a copy of this tree in
# build-package/source, with Debian's flags. conveyor_<version>_<arch>.deb,
# its -dbgsym package and the .changes land in build-package/.
# It installs nothing: a missing Build-Depends is said by
# dpkg-checkbuilddeps, and scripts/setup.sh --build installs them.
#   --check  then check the packages (scripts/check-package.sh): lintian,
#            hardening, debug symbols, the words, the programs
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
while (($#)); do
  case $1 in
    --check) check=true; shift ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

out=$PWD/build-package
src=$out/source
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  echo "package.sh: dpkg-buildpackage and debhelper are missing: run scripts/setup.sh --build" >&2
  exit 1
fi
if ! dpkg-checkbuilddeps debian/control; then
  echo "package.sh: run scripts/setup.sh --build to install what building needs" >&2
  exit 1
fi

# The tree as it stands (tracked and new files, not ignored ones), at a
# fixed place so that ccache finds its results again.
rm -rf "$src"
mkdir -p "$src"
rm -f "$out"/conveyor*_*.deb "$out"/conveyor_*.changes "$out"/conveyor_*.buildinfo
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"

# debhelper gives the build a home of its own: keep the user's compiler cache.
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
changes=$(ls "$out"/conveyor_*.changes)
echo "== made, from $changes:"
sed -n '/^Files:/,$p' "$changes" | sed 1d | awk '{print "  " $NF}'
dpkg-deb --info "$(ls "$out"/conveyor_*.deb)" | sed -n '/Package:/,$p'

if $check; then
  bash scripts/check-package.sh "$changes"
fi
