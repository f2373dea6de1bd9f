#!/usr/bin/env bash
# Installs what is missing, builds Tessolin alone, and starts it in the
# current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run >&2
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release \
  -DSKARNVELD_MARROWBY=OFF -DSKARNVELD_WINDOW=OFF -DSKARNVELD_TESTS=OFF \
  -DSKARNVELD_FUZZ=OFF -DSKARNVELD_SANITIZE= -DSKARNVELD_WERROR=OFF >&2
cmake --build "$root/build" -j"$(nproc)" --target tessolin >&2
exec "$root/build/tessolin/tessolin"
