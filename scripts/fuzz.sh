#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset), runs each over
# the checked-in corpus, and then fuzzes each for SECONDS seconds (60 unless
# given), starting from that corpus. A finding fails the run and leaves its
# input in the build folder as crash-*.
#   FUZZ_BUILD_DIR  the build folder (the preset's unless given)
#   WERROR          1: warnings are errors
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case ${WERROR:-} in
  '' | 0) werror=OFF ;;
  1) werror=ON ;;
  *) echo "WERROR is '$WERROR': use 1 or leave it unset" >&2; exit 2 ;;
esac
"$root/scripts/deps.sh" fuzz
build=${FUZZ_BUILD_DIR:-$(cmake -DPRESET=fuzz -P "$root/scripts/preset_folder.cmake")}

cmake -S "$root" --preset fuzz -B "$build" -DSKARNVELD_WERROR=$werror
cmake --build "$build" -j"$(nproc)"
(cd "$root" && ctest --preset fuzz --test-dir "$build")

# The targets fuzz side by side, as many at a time as there are cores to
# run on (nproc follows taskset): each still fuzzes for SECONDS.
fuzz_one() {
  local target=$1 program=$build/fuzz/fuzz_$1 work="$build/corpus/$1" status=0
  mkdir -p "$work"
  (cd "$build" && "$program" -max_total_time="$seconds" -print_final_stats=1 \
      "$work" "$root/fuzz/corpus/$target") > "$build/$target.log" 2>&1 || status=$?
  return "$status"
}
targets=(cipher_round_trip number_input record_lines)
failed=()
for ((first = 0; first < ${#targets[@]}; first += $(nproc))); do
  pids=()
  for target in "${targets[@]:first:$(nproc)}"; do
    echo "fuzzing $target for $seconds s"
    fuzz_one "$target" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[i]}" || failed+=("${targets[first + i]}")
  done
done
for target in "${targets[@]}"; do
  echo "$target:"
  grep -E '^stat::number_of_executed_units|ERROR|SUMMARY|Test unit written' "$build/$target.log" || true
done
for target in "${failed[@]}"; do
  tail -40 "$build/$target.log"
  echo "fuzz target $target failed" >&2
done
((${#failed[@]} == 0))
