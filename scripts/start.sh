#!/usr/bin/env bash
# Sets up, builds and starts Conveyor. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target conveyor >/dev/null
exec build/src/cli/conveyor "$@"
