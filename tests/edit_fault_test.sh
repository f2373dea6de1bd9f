#!/usr/bin/env bash
# tessolin edit under I/O failures injected with libfiu (fiu-run -x) into
# the program alone (its editor double runs without them): a table of
# failure points, each tried with fixed seeds. After every run the file must
# be its old bytes or the edit's, whole; status 0 must mean the edit is in
# place and no private folder is left; a failure must be said, each line
# "tessolin: ...: REASON"; and nothing typed may be lost: when the editor
# ran and the file is old, a private folder left in the runtime folder (or
# in TMPDIR, where a failure to open the runtime folder passed it over)
# holds the edit, and every folder left is named on standard error.
# Usage: edit_fault_test.sh TESSOLIN
set -euo pipefail
tessolin=$(realpath "$1")
command -v fiu-run > /dev/null || { echo "FAIL: fiu-run (Debian fiu-utils) is not installed" >&2; exit 1; }
if [[ -d /dev/shm && -w /dev/shm ]]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'if (($? == 0)); then rm -rf "$work"; else echo "(the files are kept in $work)"; fi' EXIT
failures=0

# point                      errno  probability  seeds
table="
posix/io/oc/open             EACCES 0.1          12
posix/io/oc/close            EIO    0.2          12
posix/io/rw/read             EIO    0.1          12
posix/io/rw/write            ENOSPC 0.1          12
posix/io/sync/fdatasync      EIO    0.3          8
posix/io/sync/fsync          EIO    0.3          8
posix/io/dir/rename          EIO    0.3          8
posix/io/dir/unlink          EIO    0.3          8
posix/io/dir/fdopendir       EIO    0.3          8
posix/io/dir/readdir         EIO    0.3          8
posix/proc/waitpid           ECHILD 0.3          8
posix/io/rw/read             EINTR  0.3          4
posix/io/rw/write            EINTR  0.3          4
"
declare -A errno_number=([EIO]=5 [EINTR]=4 [EACCES]=13 [ENOSPC]=28 [ECHILD]=10)

mkdir -p "$work/data" "$work/run" "$work/tmp"
printf 'Brigade 1\r\nBrigade 2\r\nBrigade 3\r\n' > "$work/plain"
printf 'Brigade 1\r\nBrigade 2\r\nBrigade 3\r\nBrigade 4\r\n' > "$work/edited"
"$tessolin" -e -g 2 "$work/plain" "$work/old"
"$tessolin" -e -g 2 "$work/edited" "$work/new"
cat > "$work/editor" <<EOF
#!/bin/sh
for copy in "\$@"; do :; done
touch '$work/editor-ran'
printf 'Brigade 4\r\n' >> "\$copy"
touch '$work/editor-done'
EOF
chmod +x "$work/editor"
# The editor runs without the injected failures, through env, which the
# shell starts by exec.
editor="env -u LD_PRELOAD '$work/editor'"

run_edit() {  # SEED FIU_RUN_OPTIONS...
  local seed=$1
  shift
  rm -rf "${work:?}/run/"* "${work:?}/tmp/"* "$work/editor-ran" "$work/editor-done"
  cp "$work/old" "$work/data/items.dat"
  status=0
  (cd "$work/data" && exec timeout 60 env -u VISUAL FIU_PRNG_SEED="$seed" TMPDIR="$work/tmp" \
    XDG_RUNTIME_DIR="$work/run" EDITOR="$editor" fiu-run -x -f '' "$@" \
    "$tessolin" edit -g 2 items.dat) < /dev/null > "$work/stdout" 2> "$work/stderr" || status=$?
}

# Checks one run: prints what is wrong, and returns 1.
check_run() {
  local problems=() err folder outcome
  err=$(cat "$work/stderr")
  if cmp -s "$work/data/items.dat" "$work/new"; then
    outcome=new
  elif cmp -s "$work/data/items.dat" "$work/old"; then
    outcome=old
  else
    problems+=("items.dat is neither the old bytes nor the edit's")
  fi
  [[ $(ls -A "$work/data") == items.dat ]] || problems+=("beside the file: $(ls -A "$work/data" | tr '\n' ' ')")
  [[ -s $work/stdout ]] && problems+=("standard output: $(cat "$work/stdout")")
  if ((status == 0)); then
    [[ ${outcome-} == new ]] || problems+=("status 0, but the edit is not in the file")
    [[ -z $(ls -A "$work/run" "$work/tmp" | grep -v ':$') ]] ||
      problems+=("status 0, but a private folder is left: $(ls -A "$work/run" "$work/tmp")")
    [[ -z $err ]] || problems+=("status 0 with a message: $err")
  elif ((status != 1)); then
    problems+=("status $status: $err")
  else
    [[ -n $err ]] || problems+=("status 1 without a message")
    while IFS= read -r line; do
      [[ $line =~ ^tessolin:\ .+:\ [A-Z][^:]+$ || $line =~ ^tessolin:\ .+\;\ the\ edit\ is\ kept\ in\ \'.+\'$ ||
        $line =~ ^tessolin:\ the\ edit\ is\ kept\ in\ \'.+\'$ ]] || problems+=("unexpected message: $line")
    done <<< "$err"
  fi
  # Nothing typed lost: an edit made and not in the file is in a folder left
  # (once the editor is done: one that could not be waited for may still run).
  if [[ ${outcome-} == old && -e $work/editor-ran ]]; then
    local i
    for ((i = 0; i < 200; i++)); do
      [[ -e $work/editor-done ]] && break
      sleep 0.05
    done
    grep -rqsF 'Brigade 4' "$work/run" "$work/tmp" || problems+=("the edit is lost")
  fi
  # Nothing left unnamed.
  for folder in "$work"/run/* "$work"/tmp/*; do
    [[ -e $folder ]] || continue
    [[ $err == *"$folder"* ]] || problems+=("the folder $folder is left unnamed: $err")
  done
  ((${#problems[@]} == 0)) && return 0
  printf '  %s\n' "${problems[@]}"
  return 1
}

run_edit 1
check_run || { echo "FAIL: no fault: status $status" >&2; exit 1; }
[[ $status == 0 ]] || { echo "FAIL: no fault: status $status: $(cat "$work/stderr")" >&2; exit 1; }

declare -A outcomes
while read -r point errno probability seeds; do
  [[ -n $point ]] || continue
  outcomes[$point/$errno]=
  for ((seed = 1; seed <= seeds; seed++)); do
    fault="enable_random name=$point,probability=$probability,failinfo=${errno_number[$errno]}"
    run_edit "$seed" -c "$fault"
    if ! report=$(check_run); then
      echo "FAIL: $point $errno seed $seed: status $status" >&2
      echo "$report" >&2
      echo "  (to see it again: cd $work/data && FIU_PRNG_SEED=$seed XDG_RUNTIME_DIR=$work/run EDITOR=\"$editor\" fiu-run -x -f '' -c '$fault' $tessolin edit -g 2 items.dat)" >&2
      failures=$((failures + 1))
    fi
    outcomes[$point/$errno]+=" $status"
  done
  echo "$point $errno: statuses${outcomes[$point/$errno]}"
done <<< "$table"

((failures == 0)) && echo "the edit is in place, or the file old and the edit kept, under every fault"
exit $((failures > 0))
