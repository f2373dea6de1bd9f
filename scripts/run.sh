#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tessolin in the current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" >&2
cmake -S "$root" -B "$root/build" >&2
cmake --build "$root/build" -j"$(nproc)" --target tessolin >&2
exec "$root/build/tessolin/tessolin"
