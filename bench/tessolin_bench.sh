#!/usr/bin/env bash
# Tessolin's speed against the floor for any program that must look at every
# byte (a plain read/write copy loop with Tessolin's buffer size; also with
# its output synced, as Tessolin's output file is; also finding every line
# feed, the least a line-by-line program does in its own code; also rotating
# every byte in place by one rotation, with Tessolin's kernel and with a
# plain loop that the compiler vectorises, the bytes' work without the
# lines'), cat and tr,
# in memory (/dev/shm) and on the disk, each writing a new output; Tessolin
# through the dialogue and through its options, file to file (the output
# replaced through the file layer, synced) and as a filter (standard input
# to standard output, as cat and the copy loop); the same in memory on short
# lines (10 to 60 characters), where the lines' work weighs most. Then its
# peak memory on
# ordinary lines and on one single line of 1 MB, 100 MB and 1 GB, from a file
# and from a pipe, and its whole process on a small file against cat's. Ends
# with the ratios that have an aim, each beside its aim, and the load average
# before and after the timings. Also deciphering 200 MB of text enciphered
# for one game with the game identified (-g auto) against the game given
# (-g 2, which checks the input the same way) and against no check at all
# (--force).
# Usage: bench/tessolin_bench.sh [BUILD_DIR]
# DISK_DIR names the folder on the disk (default: the build folder); RUNS
# the number of runs of each program in each place (default 9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
source "$root/bench/common.sh"
cmake --build "$build" --target tessolin make_lines copy_loop >/dev/null
tessolin=$build/tessolin/tessolin
copy_loop=$build/bench/copy_loop
work=$(make_work_folder)
disk=$(mktemp -d -p "${DISK_DIR:-$build}")
trap 'rm -rf "$work" "$disk"' EXIT
cd "$work"

"$build/bench/make_lines" 200000000 510 crlf 7 > big.dat
"$build/bench/make_lines" 200000000 10-60 crlf 10 > short.dat
short_size=$(stat -c %s short.dat)
"$build/bench/make_lines" 2000000 510 crlf 8 > small.dat
"$build/bench/make_lines" 4000 510 crlf 9 > tiny.dat
runs=${RUNS:-9}

# What is timed, by name, in the order of the report: each writes a new
# output of its own from big.dat in the current folder.
names=(dialogue options filter copy_loop copy_synced copy_lines copy_rotate copy_flat cat tr)
declare -A commands=(
  [dialogue]="printf 'big.dat\nbig.dialogue\n1\n2\n' | '$tessolin'"
  [options]="'$tessolin' -e -g 2 big.dat big.options"
  [filter]="'$tessolin' -e -g 2 < big.dat > big.filter"
  [copy_loop]="'$copy_loop' < big.dat > big.copy_loop"
  # The floor for a file that is on the disk when the program ends, as
  # Tessolin's output file is (sync FILE syncs that file alone).
  [copy_synced]="'$copy_loop' < big.dat > big.copy_synced && sync big.copy_synced"
  # The copy loop that also finds each line feed with memchr (its count,
  # on standard error, is not wanted here).
  [copy_lines]="'$copy_loop' --lines < big.dat > big.copy_lines 2> /dev/null"
  # The copy loop that rotates every byte in place, all by one rotation,
  # with Tessolin's kernel: what is left between it and Tessolin is the
  # lines' work (finding them, each one's rotation, its CR LF).
  [copy_rotate]="'$copy_loop' --rotate < big.dat > big.copy_rotate"
  # The same with a plain loop that the compiler vectorises: no line's
  # shape at all, the floor for a program that rotates every byte.
  [copy_flat]="'$copy_loop' --rotate-flat < big.dat > big.copy_flat"
  [cat]="cat big.dat > big.cat"
  [tr]="tr ' -~' '0-~ -/' < big.dat > big.tr"
)
declare -A medians

# The median time of each command of `names` in folder $1 (its place, $2,
# names the figures; the input is big.dat, or $3 in its place). The commands
# take turns, so that a slow spell of the machine falls on all of them
# alike. Their outputs are left in the folder.
times_in() {
  local folder=$1 place=$2 input=${3:-big.dat} i name
  declare -A times=()
  for ((i = 0; i < runs; i++)); do
    for name in "${names[@]}"; do
      rm -f "$folder/big.$name"
      times[$name]+=" $(timed "cd '$folder' && ${commands[$name]//< big.dat/< $input}")"
    done
  done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    medians[$place.$name]=$(median ${times[$name]})
  done
}

# Every way of Tessolin's gives the same bytes in folder $1; its output is
# kept as big.out.$2.
check_outputs() {
  local folder=$1 place=$2
  cmp -s "$folder/big.dialogue" "$folder/big.options" &&
    cmp -s "$folder/big.dialogue" "$folder/big.filter" ||
    { echo "tessolin's outputs differ in $folder" >&2; exit 1; }
  cp "$folder/big.dialogue" "$work/big.out.$place"
  rm -f "$folder"/big.{dialogue,options,filter,copy_loop,copy_synced,copy_lines,copy_rotate,copy_flat,cat,tr}
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
times_in "$work" memory
check_outputs "$work" memory
cp big.dat "$disk/big.dat"
times_in "$disk" disk
check_outputs "$disk" disk
# Short lines, in memory: the filter against the copy loops, all reading
# standard input.
names=(filter copy_loop copy_lines copy_rotate copy_flat)
times_in "$work" short short.dat
"$tessolin" -e -g 2 short.dat short.out
cmp -s short.out big.filter || { echo "tessolin's outputs differ on short lines" >&2; exit 1; }
rm -f short.out short.dat big.filter big.copy_*
names=(dialogue options filter copy_loop copy_synced copy_lines copy_rotate copy_flat cat tr)

# The whole process on a file of 4 KB, mostly the start: 100 runs in a row
# at a time, taking turns with cat.
tiny_names=(tiny_filter tiny_cat)
declare -A tiny_commands=(
  [tiny_filter]="'$tessolin' -e -g 2 < tiny.dat > tiny.out"
  [tiny_cat]="cat tiny.dat > tiny.out"
)
declare -A tiny_times=()
for ((i = 0; i < runs; i++)); do
  for name in "${tiny_names[@]}"; do
    tiny_times[$name]+=" $(timed "cd '$work' && for n in {1..100}; do ${tiny_commands[$name]}; done")"
  done
done
for name in "${tiny_names[@]}"; do
  # shellcheck disable=SC2086
  medians[$name]=$(median ${tiny_times[$name]})
done
rm -f tiny.out
# Deciphering with the game identified, the game given and no check, on
# 200 MB of text (the README over and over) enciphered for Morvale II.
{ yes "$(cat "$root/README.md")" || true; } | head -c 200000000 > text.txt
"$tessolin" -e -g 2 text.txt text.enc
rm -f text.txt
game_names=(given auto forced)
declare -A game_commands=(
  [given]="'$tessolin' -d -g 2 text.enc text.given"
  [auto]="'$tessolin' -d -g auto text.enc text.auto"
  [forced]="'$tessolin' -d -g 2 --force text.enc text.forced"
)
declare -A game_times=()
for ((i = 0; i < runs; i++)); do
  for name in "${game_names[@]}"; do
    rm -f "text.$name"
    game_times[$name]+=" $(timed "cd '$work' && ${game_commands[$name]}")"
  done
done
for name in "${game_names[@]}"; do
  # shellcheck disable=SC2086
  medians[game.$name]=$(median ${game_times[$name]})
done
cmp -s text.given text.auto && cmp -s text.given text.forced ||
  { echo "deciphering with the game identified gives other bytes" >&2; exit 1; }
rm -f text.enc text.given text.auto text.forced

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
rm -f "$disk"/big.*
mv big.out.memory big.out
cmp -s big.out big.out.disk || { echo "the outputs in memory and on the disk differ" >&2; exit 1; }
rm -f big.out.disk

# The enciphered file must decipher to the input.
printf 'big.out\nbig.back\n2\n2\n' | "$tessolin" > /dev/null
cmp -s big.dat big.back || { echo "round trip failed" >&2; exit 1; }
rm -f big.back big.out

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
  filter=$(cat line.dat | /usr/bin/time -f %M "$tessolin" -e -g 2 2>&1 >/dev/null | tail -1)
  line_peaks+=("$((size / 1000000)) MB line: $from_file KiB from a file, $from_pipe KiB from a pipe, $filter KiB as a filter")
  rm -f line.dat mem.out
done

report() {  # the figures of place $1
  local place=$1 name
  for name in "${names[@]}"; do
    printf '  %-10s %.3f s\n' "$name" "${medians[$place.$name]}"
  done
  for name in dialogue options filter; do
    printf '  tessolin %-8s / copy loop = %s, / cat = %s\n' "$name" \
      "$(ratio "${medians[$place.$name]}" "${medians[$place.copy_loop]}")" \
      "$(ratio "${medians[$place.$name]}" "${medians[$place.cat]}")"
  done
  for name in dialogue options; do
    printf '  tessolin %-8s / copy loop and sync = %s\n' "$name" \
      "$(ratio "${medians[$place.$name]}" "${medians[$place.copy_synced]}")"
  done
  printf '  tessolin filter   / copy loop finding line feeds = %s\n' \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.copy_lines]}")"
  printf '  tessolin filter   / copy loop rotating every byte = %s\n' \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.copy_rotate]}")"
  printf '  tessolin filter   / copy loop rotating every byte, flat = %s\n' \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.copy_flat]}")"
  printf '  tessolin filter   / tr = %s\n' \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.tr]}")"
}

printf 'file: %s bytes of random printable lines, 0 to 510 characters, CR LF\n' "$(stat -c %s big.dat)"
printf 'load average (1, 5, 15 min) %s before the timings, %s after; %s cores\n' \
  "$load_before" "$load_after" "$(nproc)"
printf 'medians of %s interleaved runs; dialogue and options write the file through\n' "$runs"
printf 'the file layer (synced, renamed), filter, copy loop, cat and tr to standard output\n'
printf '(copy_synced: the copy loop, then its output synced; copy_lines: the copy loop\n'
printf 'finding every line feed with memchr as it goes; copy_rotate: the copy loop\n'
printf 'rotating every byte in place by one rotation with the kernel; copy_flat: the\n'
printf 'same with a plain loop the compiler vectorises for this machine)\n'
printf 'in memory:\n'
report memory
printf 'on the disk (%s):\n' "$(df -P "$disk" | awk 'NR == 2 { print $1 }')"
report disk
printf 'in memory, short lines (%s bytes, 10 to 60 characters, CR LF):\n' "$short_size"
for name in filter copy_loop copy_lines copy_rotate copy_flat; do
  printf '  %-10s %.3f s\n' "$name" "${medians[short.$name]}"
done
for name in copy_loop copy_lines copy_rotate copy_flat; do
  printf '  tessolin filter   / %-11s = %s\n' "$name" \
    "$(ratio "${medians[short.filter]}" "${medians[short.$name]}")"
done
printf 'a 4 KB file, 100 whole processes: tessolin filter %.3f s, cat %.3f s\n' \
  "${medians[tiny_filter]}" "${medians[tiny_cat]}"
printf '200 MB of text deciphered: -g 2 %.3f s, -g auto %.3f s, -g 2 --force %.3f s\n' \
  "${medians[game.given]}" "${medians[game.auto]}" "${medians[game.forced]}"
printf 'peak memory: %s KiB on 2 MB, %s KiB on 200 MB of ordinary lines\n' \
  "$(peak small.dat)" "$(peak big.dat)"
printf 'peak memory, %s\n' "${line_peaks[@]}"

# The ratios that have an aim, each beside it: met when at or under it.
aim_row() {  # label, measured time, reference time, aim
  local measured
  measured=$(ratio "$2" "$3")
  printf '| %-52s | %5s | <= %-4s | %-6s |\n' "$1" "$measured" "$4" \
    "$(awk -v m="$measured" -v a="$4" 'BEGIN { print (m <= a ? "met" : "missed") }')"
}
printf '\nreport: medians of %s interleaved runs; load average (1, 5, 15 min) %s before, %s after\n' \
  "$runs" "$load_before" "$load_after"
printf '| %-52s | %5s | %-7s | %-6s |\n' ratio now aim ""
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "-------" "---------" "--------"
aim_row "filter in memory / copy loop" "${medians[memory.filter]}" "${medians[memory.copy_loop]}" 1.10
aim_row "filter on the disk / copy loop" "${medians[disk.filter]}" "${medians[disk.copy_loop]}" 1.15
aim_row "filter in memory / loop rotating every byte, flat" \
  "${medians[memory.filter]}" "${medians[memory.copy_flat]}" 1.05
aim_row "the same, short lines" "${medians[short.filter]}" "${medians[short.copy_flat]}" 1.15
aim_row "options to a file in memory / copy loop and sync" \
  "${medians[memory.options]}" "${medians[memory.copy_synced]}" 1.15
for place in memory disk; do
  printf '| %-52s | %5s | %-7s | %-6s |\n' "filter $([[ $place == memory ]] && echo in memory || echo on the disk) / copy loop finding line feeds" \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.copy_lines]}")" none ""
done
for place in memory disk; do
  printf '| %-52s | %5s | %-7s | %-6s |\n' "filter $([[ $place == memory ]] && echo in memory || echo on the disk) / loop rotating every byte" \
    "$(ratio "${medians[$place.filter]}" "${medians[$place.copy_rotate]}")" none ""
  printf '| %-52s | %5s | %-7s | %-6s |\n' "loop rotating every byte $([[ $place == memory ]] && echo in memory || echo on the disk) / copy loop" \
    "$(ratio "${medians[$place.copy_rotate]}" "${medians[$place.copy_loop]}")" none ""
done
aim_row "-d -g auto / -d -g 2, 200 MB of text to a file" \
  "${medians[game.auto]}" "${medians[game.given]}" 1.05
printf '| %-52s | %5s | %-7s | %-6s |\n' "-d -g 2 / -d -g 2 --force, 200 MB of text" \
  "$(ratio "${medians[game.given]}" "${medians[game.forced]}")" none ""
printf '| %-52s | %5s | %-7s | %-6s |\n' "4 KB file, filter's whole process / cat's" \
  "$(ratio "${medians[tiny_filter]}" "${medians[tiny_cat]}")" none ""
