#!/usr/bin/env bash
# Builds the Debian package (conveyor_<version>_<arch>.deb in the build
# folder) on a fresh Debian 12 machine: installs what building it needs,
# builds the programs alone for /usr (preset "package") and runs cpack.
#   --from-build DIR  package a build already made and tested (configured
#                     for /usr, as preset "dev" is) instead of building
#   --check           then validate the desktop data, run lintian and run
#                     the programs of the extracted package
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
check=false
while (($#)); do
  case $1 in
    --from-build) build=$2; shift 2 ;;
    --check) check=true; shift ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

if [[ $build == build-package ]]; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
  cmake --preset package >/dev/null
  cmake --build --preset package
else
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  if [[ $prefix != /usr ]]; then
    echo "package.sh: $build is laid out for ${prefix:-?}, not /usr: configure it with --preset dev" >&2
    exit 1
  fi
  # Up to date with its sources: what was tested is what is packaged.
  cmake --build "$build"
fi
(cd "$build" && rm -f conveyor_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/conveyor_*.deb)
echo "== made $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

if $check; then
  bash scripts/check-package.sh "$deb"
fi
