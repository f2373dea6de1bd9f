#!/usr/bin/env bash
# Installs what is missing, builds Tessolin alone, and starts it in the
# current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run >&2
cmake -S "$root" --preset default -B "$root/build" \
  -DSKARNVELD_MARROWBY=OFF -DSKARNVELD_WINDOW=OFF -DSKARNVELD_TESTS=OFF >&2
cmake --build "$root/build" -j"$(nproc)" --target tessolin >&2
exec "$root/build/tessolin/tessolin"
