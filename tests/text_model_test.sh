#!/usr/bin/env bash
# The checked-in text model is what its script makes of its texts, byte for
# byte: nobody edited the table by hand, and the texts are the ones it was
# made from.
# Usage: text_model_test.sh SOURCE_DIR
set -euo pipefail
root=$1
made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 "$root/model/make_text_model.py" "$made"
if cmp "$made" "$root/tessolin/text_model_table.cpp"; then
  echo "PASS: tessolin/text_model_table.cpp is what model/make_text_model.py makes"
else
  echo "FAIL: tessolin/text_model_table.cpp differs from what model/make_text_model.py makes" >&2
  exit 1
fi
