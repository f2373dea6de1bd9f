# Shared by the benchmark scripts: their work folder and their timing.

# A fresh work folder, in memory when there is room, so that the disk's
# writeback does not blur the figures: what is measured is the work of the
# programs. BENCH_DIR picks another folder, a disk's for instance.
make_work_folder() {
  local parent=${BENCH_DIR:-}
  if [[ -z $parent ]]; then
    if [[ -d /dev/shm ]] && (($(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 6000000)); then
      parent=/dev/shm
    else
      parent=${TMPDIR:-/tmp}
    fi
  fi
  mktemp -d -p "$parent"
}

# One timed run of a shell command, in seconds; a failing command ends the
# benchmark.
timed() {
  local start end
  start=$(date +%s.%N)
  bash -o pipefail -c "$1" > /dev/null || { echo "benchmark command failed: $1" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
