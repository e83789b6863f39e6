#!/usr/bin/env bash
# Sets up, builds and starts Conveyor. Without arguments it converts the
# example pictures in examples/ into "$HOME/Conveyor examples" and says
# where they went; with arguments they go to the program
# (for example: scripts/start.sh convert --to DIR pictures...).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target conveyor >/dev/null

if (($# > 0)); then
  exec build/src/cli/conveyor "$@"
fi
out="${HOME:-/tmp}/Conveyor examples"
mkdir -p "$out"
build/src/cli/conveyor convert --to "$out" --size auto examples/*.jpg examples/*.bmp
echo "The camera pictures are in: $out"
echo "Open them with any image viewer; 'build/src/cli/conveyor --help' shows what else it does."
