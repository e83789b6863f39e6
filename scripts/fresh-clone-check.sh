#!/usr/bin/env bash
# A newcomer's first run: clones this checkout into an empty temporary folder
# (no ../shared beside it, no corpus named), builds it and runs every test of
# the optimised build there. Assumes scripts/setup.sh has run.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-hardlinks . "$work/conveyor"
cd "$work/conveyor"
unset CONVEYOR_CORPUS_DIR
jobs=$(nproc)
echo "== fresh clone in $work/conveyor: build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVEYOR_WERROR=ON \
  -DCONVEYOR_BENCH=OFF >/dev/null
cmake --build build -j "$jobs"
echo "== fresh clone: tests"
(cd build && ctest --output-on-failure -j "$jobs")
