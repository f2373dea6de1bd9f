#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# BUILD_DIR picks the build folder; SANITIZE=1 builds with ASan and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"

options=()
if [[ ${SANITIZE:-0} == 1 ]]; then
  options+=(-DSKARNVELD_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$root" -B "$build" "${options[@]}"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
