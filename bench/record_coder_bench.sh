#!/usr/bin/env bash
# The record conversion's speed against a perl one-liner and cat, and its
# peak memory, on a file set of about 600 MB and on a 100 MB source with
# line-feed ends only; then on a set of realistic size (24 files of 4 KB),
# and on the disk: a new set of record files against replacing an existing
# one, each synced before it takes its place, beside cat followed by sync.
# Usage: bench/record_coder_bench.sh [BUILD_DIR]
# The disk figures are taken in BENCH_DISK_DIR (default /var/tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/bench/common.sh"
cmake --build "$build" --target make_lines code_files_run >/dev/null
cmake --build "$build" --target window_run >/dev/null 2>&1 || true  # only with the window built
work=$(make_work_folder)
trap 'rm -rf "$work"' EXIT
mkdir "$work/set" "$work/perl" "$work/cat" "$work/lf" "$work/small"

names=()
for i in $(seq -w 0 22); do names+=("platoon$i.oob"); done
names+=(Weapon.pdt)
seed=1
for name in "${names[@]}"; do
  "$build/bench/make_lines" 25000000 500 crlf $((seed++)) > "$work/set/$name"
done
"$build/bench/make_lines" 100000000 1000000 lf 99 > "$work/lf/platoon00.oob"
for name in "${names[@]}"; do
  "$build/bench/make_lines" 4000 100 crlf $((seed++)) > "$work/small/$name"
done
runs=5
export XDG_RUNTIME_DIR=$work/runtime && mkdir -m 700 "$XDG_RUNTIME_DIR"


perl_pad='binmode STDIN; binmode STDOUT; $/="\r\n"; while(<STDIN>){chomp; printf "%-380.380s\r\n",$_}'
perl_all="cd '$work/set' && for f in ${names[*]}; do perl -e '$perl_pad' < \$f > '$work/perl/'\$f; done"
cat_all="cd '$work/set' && for f in ${names[*]}; do cat \$f > '$work/cat/'\$f; done"
coder="'$build/bench/code_files_run' '$work/set'"
window="QT_QPA_PLATFORM=offscreen '$build/bench/window_run' '$work/set'"

# The commands take turns, so that a slow spell of the machine falls on
# all of them alike.
coder_times=() perl_times=() cat_times=() window_times=()
for ((i = 0; i < runs; i++)); do
  coder_times+=("$(timed "$coder")")
  perl_times+=("$(timed "$perl_all")")
  cat_times+=("$(timed "$cat_all")")
  [[ -x $build/bench/window_run ]] && window_times+=("$(timed "$window")")
done
t_coder=$(median "${coder_times[@]}")
t_perl=$(median "${perl_times[@]}")
t_cat=$(median "${cat_times[@]}")

# The records must be what perl makes of the same lines.
cmp "$work/set/platoon07.obx" "$work/perl/platoon07.oob"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf 'file set: %s bytes in 24 files, lines of 0 to 500 characters, CR LF\n' \
  "$(cat "$work/set/"*.oob "$work/set/Weapon.pdt" | wc -c)"
printf 'codeFiles median %.3f s, perl %.3f s, cat %.3f s\n' "$t_coder" "$t_perl" "$t_cat"
printf 'codeFiles / perl = %s (target <= 0.3)\n' "$(ratio "$t_coder" "$t_perl")"
printf 'codeFiles / cat  = %s\n' "$(ratio "$t_coder" "$t_cat")"
printf 'peak memory: %s KiB on the set, %s KiB on a 100 MB line-feed-only source\n' \
  "$(peak "$build/bench/code_files_run" "$work/set")" "$(peak "$build/bench/code_files_run" "$work/lf")"

if ((${#window_times[@]})); then
  t_window=$(median "${window_times[@]}")
  printf 'through the window (offscreen) median %.3f s: window / codeFiles = %s (target <= 1.2)\n' \
    "$t_window" "$(ratio "$t_window" "$t_coder")"
fi

# A set of realistic size: what a press costs beyond starting the program.
small_times=()
for ((i = 0; i < 20; i++)); do small_times+=("$(timed "'$build/bench/code_files_run' '$work/small'")"); done
printf '24 files of 4 KB: codeFiles median %.4f s (program start included)\n' "$(median "${small_times[@]}")"

# On the disk: each record file is synced before the rename, which is what
# keeps it whole across a power cut.
disk=$(mktemp -d -p "${BENCH_DISK_DIR:-/var/tmp}")
trap 'rm -rf "$work" "$disk"' EXIT
cp "$work/set/"* "$disk/"
mkdir "$disk/cat"
new_times=() replace_times=() cat_sync_times=()
for ((i = 0; i < 3; i++)); do
  rm -f "$disk/"*.obx "$disk/weapon.pdx" && sync
  new_times+=("$(timed "'$build/bench/code_files_run' '$disk'")")
  sync
  replace_times+=("$(timed "'$build/bench/code_files_run' '$disk'")")
  sync
  rm -f "$disk/cat/"* && sync
  cat_sync_times+=("$(timed "cd '$disk' && for f in ${names[*]}; do cat \$f > cat/\$f.obx; done && sync")")
done
printf 'on the disk (%s): new record files %.3f s, replacing them %.3f s; cat and one sync %.3f s\n' \
  "$(df -P "$disk" | awk 'NR == 2 { print $1 }')" "$(median "${new_times[@]}")" \
  "$(median "${replace_times[@]}")" "$(median "${cat_sync_times[@]}")"
printf 'sync cost: on the disk / in memory = %s (new), %s (replacing)\n' \
  "$(ratio "$(median "${new_times[@]}")" "$t_coder")" "$(ratio "$(median "${replace_times[@]}")" "$t_coder")"
