#!/usr/bin/env bash
# Builds the Debian package (build-package/conveyor_<version>_<arch>.deb) on
# a fresh Debian 12 machine: installs what building it needs, configures an
# optimised build for /usr without tests or benchmarks, and runs cpack.
# With --check it then validates the desktop data, runs lintian and runs the
# programs of the extracted package.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCONVEYOR_TESTS=OFF -DCONVEYOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && rm -f conveyor_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/conveyor_*.deb)
echo "== made $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

if [[ "${1:-}" == "--check" ]]; then
  bash scripts/check-package.sh "$deb"
fi
