#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build with warnings as
# errors (preset "dev", every label), then the core tests and the corpus
# sweeps again under AddressSanitizer and UndefinedBehaviorSanitizer (preset
# "sanitizers", which compiles only what those tests run). The sweeps over the
# full corpus run when CONVEYOR_CORPUS_DIR names it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh

bash scripts/setup.sh

# ccache shares its results between clones and build folders.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs

phase "build (warnings are errors)" \
  eval 'cmake --preset dev >/dev/null && cmake --build --preset dev'
phase "tests" ctest --preset all
phase "build with AddressSanitizer and UndefinedBehaviorSanitizer" \
  eval 'cmake --preset sanitizers >/dev/null && cmake --build --preset sanitizers'
phase "core tests under sanitizers" ctest --preset sanitizers

if [ -z "${CONVEYOR_CORPUS_DIR:-}" ]; then
  echo "== the sweeps over the full corpus were skipped: set CONVEYOR_CORPUS_DIR to its folder to run them"
fi
