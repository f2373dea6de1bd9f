#!/usr/bin/env bash
# Tessolin and the record conversion of this tree against the same programs
# built from an earlier revision, in one run on the same inputs: medians of
# interleaved runs, in memory and on the disk, each replacing an existing
# output (the case that syncs in both); Tessolin also as a filter (standard
# input to standard output).
# Usage: bench/against_revision.sh REVISION
# Both are built in a temporary folder of their own (the earlier revision
# from a temporary worktree), removed afterwards; no build folder of the
# tree is touched.
# The disk figures are taken in BENCH_DISK_DIR (default /var/tmp); RUNS is
# the number of runs of each (default 7).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:?usage: against_revision.sh REVISION}
source "$root/bench/common.sh"

base=$(mktemp -d)
build=$base/current
work=$(make_work_folder)
disk=$(mktemp -d -p "${BENCH_DISK_DIR:-/var/tmp}")
trap 'rm -rf "$work" "$disk"; git -C "$root" worktree remove --force "$base/tree" 2> /dev/null || true; rm -rf "$base"' EXIT
git -C "$root" worktree add --detach "$base/tree" "$revision" > /dev/null 2>&1
for tree in "$base/tree:$base/build" "$root:$build"; do
  source_dir=${tree%%:*} build_dir=${tree#*:}
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DSKARNVELD_WINDOW=OFF \
    -DSKARNVELD_TESTS=OFF > /dev/null
  cmake --build "$build_dir" -j4 --target tessolin code_files_run make_lines > /dev/null
done

names=()
for i in $(seq -w 0 22); do names+=("platoon$i.oob"); done
names+=(Weapon.pdt)
runs=${RUNS:-7}

# Median times of the earlier and the present programs on inputs in $1.
times_in() {
  local folder=$1 i side program coder
  declare -A times=()
  mkdir -p "$folder/old" "$folder/new"
  "$build/bench/make_lines" 200000000 510 crlf 7 > "$folder/big.dat"
  local seed=1 name
  for name in "${names[@]}"; do
    "$build/bench/make_lines" 10000000 500 crlf $((seed++)) > "$folder/old/$name"
  done
  cp "$folder"/old/* "$folder/new/"
  for ((i = 0; i < runs; i++)); do
    # The earlier one first in even runs, second in odd ones: the program
    # that runs just after the other's output was written is not always
    # the same one.
    for side in $( ((i % 2)) && echo new old || echo old new); do
      program=$build/tessolin/tessolin coder=$build/bench/code_files_run
      if [[ $side == old ]]; then
        program=$base/build/tessolin/tessolin coder=$base/build/bench/code_files_run
      fi
      times[$side.dialogue]+=" $(timed "cd '$folder' && printf 'big.dat\n$side.out\n1\n2\n' | '$program'")"
      rm -f "$folder/$side.filter"
      times[$side.filter]+=" $(timed "cd '$folder' && '$program' -e -g 2 < big.dat > $side.filter")"
      times[$side.coder]+=" $(timed "'$coder' '$folder/$side'")"
    done
  done
  cmp -s "$folder/old.out" "$folder/new.out" && cmp -s "$folder/old.out" "$folder/new.filter" ||
    { echo "the two Tessolins differ" >&2; exit 1; }
  cmp -s "$folder/old/weapon.pdx" "$folder/new/weapon.pdx" || { echo "the two conversions differ" >&2; exit 1; }
  local figures=() kind
  for kind in dialogue coder filter; do
    # shellcheck disable=SC2086
    figures+=("$(median ${times[old.$kind]})" "$(median ${times[new.$kind]})")
  done
  echo "${figures[@]}"
  rm -rf "$folder"/*
}

report() {
  printf '%s: tessolin %s %.3f s, now %.3f s (%s); as a filter %.3f s, now %.3f s (%s);\n' \
    "$1" "$revision" "$2" "$3" "$(ratio "$3" "$2")" "$6" "$7" "$(ratio "$7" "$6")"
  printf '  conversion %.3f s, now %.3f s (%s)\n' "$4" "$5" "$(ratio "$5" "$4")"
}
printf 'load average (1, 5, 15 min) before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
report "in memory" $(times_in "$work")
report "on the disk" $(times_in "$disk")
echo "(200 MB for Tessolin, 24 files of 10 MB for the conversion, each replacing its outputs; ratio: now / then)"
printf 'load average (1, 5, 15 min) after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
