#!/usr/bin/env bash
# Installs what is missing, builds Tessolin alone, and starts it in the
# current folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run >&2
(cd "$root" && cmake --preset tessolin && cmake --build --preset tessolin -j"$(nproc)") >&2
exec "$(cmake -DPRESET=tessolin -P "$root/scripts/preset_folder.cmake")/tessolin/tessolin"
