#!/usr/bin/env bash
# Tessolin's speed against tr and cat, and its peak memory on a small and a
# large file. Usage: bench/tessolin_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
cmake --build "$build" --target tessolin make_lines >/dev/null
tessolin=$build/tessolin/tessolin
work=$(make_work_folder)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/bench/make_lines" 200000000 510 crlf 7 > big.dat
"$build/bench/make_lines" 2000000 510 crlf 8 > small.dat
runs=9


# The three commands take turns, so that a slow spell of the machine
# falls on all of them alike.
answers='big.dat\nbig.out\n1\n2\n'
tessolin_times=() tr_times=() cat_times=()
for ((i = 0; i < runs; i++)); do
  tessolin_times+=("$(timed "printf '$answers' | '$tessolin' > /dev/null")")
  tr_times+=("$(timed "tr ' -~' '0-~ -/' < big.dat > big.tr")")
  cat_times+=("$(timed "cat big.dat > big.cat")")
done
t_tessolin=$(median "${tessolin_times[@]}")
t_tr=$(median "${tr_times[@]}")
t_cat=$(median "${cat_times[@]}")

# The enciphered file must decipher to the input.
printf 'big.out\nbig.back\n2\n2\n' | "$tessolin" > /dev/null
cmp -s big.dat big.back || { echo "round trip failed" >&2; exit 1; }

peak() {  # peak resident memory in KiB of tessolin on the named file
  printf '%s\nmem.out\n1\n2\n' "$1" | /usr/bin/time -f %M "$tessolin" 2>&1 >/dev/null | tail -1
}

printf 'file: %s bytes of random printable lines, 0 to 510 characters, CR LF\n' "$(stat -c %s big.dat)"
printf 'tessolin median %.3f s, tr %.3f s, cat %.3f s\n' "$t_tessolin" "$t_tr" "$t_cat"
printf 'tessolin / tr  = %s (target <= 1.0)\n' "$(ratio "$t_tessolin" "$t_tr")"
printf 'tessolin / cat = %s\n' "$(ratio "$t_tessolin" "$t_cat")"
printf 'peak memory: %s KiB on 2 MB, %s KiB on 200 MB\n' "$(peak small.dat)" "$(peak big.dat)"
