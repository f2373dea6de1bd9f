#!/usr/bin/env bash
# The states a crash can leave: each kind of run of both programs, as users
# run them, recorded with strace; crash_states.py builds from each trace
# every state a journaling file system may be left in at a crash, and
# checks that each output name leads to the old file or the new one whole,
# and only to the new one once the run has said it is done. Then the
# checker's self-test: recorded traces with a sync left out or moved after
# the rename must fail.
#
# Usage: crash_states_test.sh TESSOLIN MARROWBY
set -euo pipefail
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
tests=$(cd "$(dirname "$0")" && pwd)
command -v strace > /dev/null || { echo "FAIL: strace is not installed" >&2; exit 1; }
source "$tests/fault_support.sh"
work=$(mktemp -d)
trap 'if (($? == 0)); then fault_cleanup; else echo "(the files and traces are kept in $work)"; fi' EXIT
fault_setup "$work" "$tessolin" "$marrowby"
mkdir "$work/traces" "$work/links"
export TMPDIR=$work/tmp
failures=0

# Every call that changes a file, a name or what a descriptor stands for,
# or that syncs, and the ones that start or end a process.
calls=openat,open,creat,close,dup,dup2,dup3,fcntl,lseek,write,writev,pwrite64,pwritev,pwritev2
calls+=,ftruncate,truncate,fallocate,fsync,fdatasync,sync,syncfs,copy_file_range,sendfile,splice
calls+=,link,linkat,rename,renameat,renameat2,unlink,unlinkat,chdir,fchdir
calls+=,execve,clone,clone3,fork,vfork,exit_group

# explore WHAT STATUS INPUT SUCCESS COMMAND...: runs COMMAND in $folder
# under strace (with $inject's options too), its standard input from INPUT,
# requires STATUS, and checks every crash state of the files named in
# $outputs (full paths: each output and every other name of its file).
# SUCCESS is the text the run writes to standard output when it is done, or
# empty. Names in $in_place are copied over where they stand. Each
# "MUTATION:KIND" in $mutations is then made to the trace, which must
# then fail with KIND.
explore() {
  local what=$1 want=$2 input=$3 success=$4
  shift 4
  local trace=$work/traces/$((++explored)).trace status=0 verdict name mutation
  local check=(--cwd "$folder")
  [[ -z $success ]] || check+=(--success "$success")
  for name in "${in_place[@]}"; do check+=(--in-place "$name"); done
  python3 "$tests/crash_states.py" snapshot "$trace.names" "${outputs[@]}"
  (cd "$folder" && strace -f -qq -s 128 -o "$trace" -e trace="$calls" "${inject[@]}" "$@") \
    < "$input" > "$work/stdout" 2> "$work/stderr" || status=$?
  if ((status != want)); then
    echo "FAIL: $what: status $status, not $want: $(cat "$work/stderr")"
    failures=$((failures + 1))
    return
  fi
  if verdict=$(python3 "$tests/crash_states.py" check "$trace" "$trace.names" "${check[@]}"); then
    echo "PASS: $what: ${verdict##*$'\n'}"
    [[ $verdict != *$'\n'* ]] || sed 's/^/      /' <<< "${verdict%$'\n'*}"
  else
    echo "FAIL: $what (trace $trace):"
    sed 's/^/      /' <<< "$verdict"
    failures=$((failures + 1))
  fi
  for mutation in "${mutations[@]}"; do
    if verdict=$(python3 "$tests/crash_states.py" check "$trace" "$trace.names" "${check[@]}" \
      --mutate "${mutation%:*}" --expect "${mutation#*:}"); then
      echo "PASS: $what, checker self-test: ${verdict%%$'\n'*}"
    else
      echo "FAIL: $what, checker self-test (trace $trace): $verdict"
      failures=$((failures + 1))
    fi
  done
}
explored=0
inject=()
in_place=()
rename_mutations=(drop-folder-sync:old-after-done data-sync-after-rename:neither)

folder=$work/tessolin-writable
mkdir "$folder/Ausgänge"
outputs=("$folder/Ausgänge/Morvale–Ü.dat")
mutations=("${rename_mutations[@]}")
explore "tessolin, a new output in a subfolder" 0 /dev/null "" \
  "$work/bin/tessolin" -e -g 2 plain.dat "Ausgänge/Morvale–Ü.dat"

outputs=("$folder/out.dat")
explore "tessolin, an output replaced" 0 /dev/null "" "$work/bin/tessolin" -e -g 2 plain.dat out.dat

restore_old tessolin writable
explore "tessolin, the dialogue" 0 "$folder/answers" "Your file has been processed." "$work/bin/tessolin"

# A second name: the new content is made in scratch space and copied over.
restore_old tessolin writable
ln "$folder/out.dat" "$work/links/out.dat"
outputs=("$folder/out.dat" "$work/links/out.dat")
in_place=("${outputs[@]}")
mutations=(drop-in-place-sync:neither)
explore "tessolin, a hard-linked output" 0 /dev/null "" "$work/bin/tessolin" -e -g 2 plain.dat out.dat
rm "$work/links/out.dat"

folder=$work/tessolin-locked
outputs=("$folder/out.dat")
in_place=("${outputs[@]}")
explore "tessolin, an output in a folder that takes no new file" 0 /dev/null "" \
  "${as_unprivileged[@]}" "$work/bin/tessolin" -e -g 2 plain.dat out.dat

# The third write is one to the output's temporary, in the middle of the
# pass: the run ends by the signal, and every state is the old file.
folder=$work/tessolin-writable
restore_old tessolin writable
in_place=()
mutations=()
inject=(-e inject=write:signal=TERM:when=3)
explore "tessolin, stopped by a signal during the pass" 143 /dev/null "" \
  "$work/bin/tessolin" -e -g 2 plain.dat out.dat
inject=()

# Some record files new, the others replaced.
folder=$work/marrowby-writable
(cd "$folder" && rm -- "${marrowby_outputs[@]:5:6}")
outputs=()
for name in "${marrowby_outputs[@]}"; do outputs+=("$folder/$name"); done
mutations=("${rename_mutations[@]}")
explore "marrowby --code, its set of record files" 0 /dev/null "lines coded for Quendric" \
  "$work/bin/marrowby" --code 1 .

if ((failures > 0)); then
  echo "$failures cases failed"
  exit 1
fi
