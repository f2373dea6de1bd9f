#!/usr/bin/env bash
# Tessolin's speed against tr and cat, in memory (/dev/shm) and on the disk
# (writing a new output), and its peak memory on ordinary lines and on one
# single line of 1 MB, 100 MB and 1 GB, from a file and from a pipe.
# Usage: bench/tessolin_bench.sh [BUILD_DIR]
# DISK_DIR names the folder on the disk (default: the build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
cmake --build "$build" --target tessolin make_lines >/dev/null
tessolin=$build/tessolin/tessolin
work=$(make_work_folder)
disk=$(mktemp -d -p "${DISK_DIR:-$build}")
trap 'rm -rf "$work" "$disk"' EXIT
cd "$work"

"$build/bench/make_lines" 200000000 510 crlf 7 > big.dat
"$build/bench/make_lines" 2000000 510 crlf 8 > small.dat
runs=9

# The median times of tessolin, tr and cat on big.dat in folder $1, each
# writing a new output. The three take turns, so that a slow spell of the
# machine falls on all of them alike.
times_in() {
  local folder=$1 i tessolin_times=() tr_times=() cat_times=()
  [[ $folder == "$work" ]] || cp big.dat "$folder/big.dat"
  for ((i = 0; i < runs; i++)); do
    rm -f "$folder"/big.{out,tr,cat}
    tessolin_times+=("$(timed "cd '$folder' && printf 'big.dat\nbig.out\n1\n2\n' | '$tessolin'")")
    tr_times+=("$(timed "cd '$folder' && tr ' -~' '0-~ -/' < big.dat > big.tr")")
    cat_times+=("$(timed "cd '$folder' && cat big.dat > big.cat")")
  done
  echo "$(median "${tessolin_times[@]}") $(median "${tr_times[@]}") $(median "${cat_times[@]}")"
}

read -r shm_tessolin shm_tr shm_cat < <(times_in "$work")
read -r disk_tessolin disk_tr disk_cat < <(times_in "$disk")
rm -f "$disk"/big.*

# The enciphered file must decipher to the input.
printf 'big.out\nbig.back\n2\n2\n' | "$tessolin" > /dev/null
cmp -s big.dat big.back || { echo "round trip failed" >&2; exit 1; }
rm -f big.back big.out big.tr big.cat

peak() {  # peak resident memory in KiB of tessolin reading the input named $1
  printf '%s\nmem.out\n1\n2\n' "$1" | /usr/bin/time -f %M "$tessolin" 2>&1 >/dev/null | tail -1
}
# One line of $1 bytes and its CR LF.
one_line() { head -c "$1" /dev/zero | tr '\0' 'k' > line.dat && printf '\r\n' >> line.dat; }
line_peaks=()
for size in 1000000 100000000 1000000000; do
  one_line "$size"
  from_file=$(peak line.dat)
  from_pipe=$(peak /dev/fd/3 3< <(cat line.dat))
  line_peaks+=("$((size / 1000000)) MB line: $from_file KiB from a file, $from_pipe KiB from a pipe")
  rm -f line.dat mem.out
done

printf 'file: %s bytes of random printable lines, 0 to 510 characters, CR LF\n' "$(stat -c %s big.dat)"
printf 'in memory: tessolin median %.3f s, tr %.3f s, cat %.3f s\n' "$shm_tessolin" "$shm_tr" "$shm_cat"
printf '  tessolin / tr  = %s (target <= 1.0)\n' "$(ratio "$shm_tessolin" "$shm_tr")"
printf '  tessolin / cat = %s (target <= 1.6)\n' "$(ratio "$shm_tessolin" "$shm_cat")"
printf 'on the disk (%s, new outputs): tessolin %.3f s, tr %.3f s, cat %.3f s\n' \
  "$(df -P "$disk" | awk 'NR == 2 { print $1 }')" "$disk_tessolin" "$disk_tr" "$disk_cat"
printf '  tessolin / tr  = %s\n' "$(ratio "$disk_tessolin" "$disk_tr")"
printf '  tessolin / cat = %s\n' "$(ratio "$disk_tessolin" "$disk_cat")"
printf 'peak memory: %s KiB on 2 MB, %s KiB on 200 MB of ordinary lines\n' \
  "$(peak small.dat)" "$(peak big.dat)"
printf 'peak memory, %s\n' "${line_peaks[@]}"
