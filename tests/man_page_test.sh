#!/usr/bin/env bash
# Each man page renders without a single warning.
set -euo pipefail
for page in "$@"; do
  warnings=$(groff -t -man -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; exit 1; }
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; exit 1; }
done
echo "rendered cleanly: $*"
