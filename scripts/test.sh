#!/usr/bin/env bash
# Sets up, builds and runs every test: once in an optimised build with
# warnings as errors, then the core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

echo "== build (warnings are errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVEYOR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCONVEYOR_WERROR=ON \
  -DCONVEYOR_SANITIZE=ON -DCONVEYOR_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== core tests under sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
(cd build-asan && ctest --output-on-failure -j "$jobs" -L core)

if [ -z "${CONVEYOR_CORPUS_DIR:-}" ]; then
  echo "== the sweeps over the full corpus were skipped: set CONVEYOR_CORPUS_DIR to its folder to run them"
fi
