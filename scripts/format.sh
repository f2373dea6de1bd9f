#!/usr/bin/env bash
# Formats the tree's C++ files by its .clang-format, or with --check says
# which ones it would change and fails (as CI runs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" format
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
case ${1:-} in
  --check) clang-format --dry-run -Werror "${files[@]}" ;;
  '') clang-format -i "${files[@]}" ;;
  *) echo "usage: format.sh [--check]" >&2; exit 2 ;;
esac
