#!/usr/bin/env bash
# Sets up, builds and starts Conveyor. On a desktop (DISPLAY or
# WAYLAND_DISPLAY set) it opens the window; without one it converts the
# example pictures in examples/ into "$HOME/Conveyor examples" and says
# where they went. Arguments go to the program
# (for example: scripts/start.sh convert --to DIR pictures...).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target conveyor conveyor-window >/dev/null

if (($# > 0)); then
  exec build/bin/conveyor "$@"
fi
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/bin/conveyor
fi
out="${HOME:-/tmp}/Conveyor examples"
mkdir -p "$out"
build/bin/conveyor convert --to "$out" --size auto examples/*.jpg examples/*.bmp
echo "The camera pictures are in: $out"
echo "No desktop here: on one, 'build/bin/conveyor' opens the window."
echo "'build/bin/conveyor --help' shows what else it does."
