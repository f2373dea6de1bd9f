#!/usr/bin/env bash
# An output copied over in place (it has another name, or its folder takes
# no new file) whose copy fails half way, and whose old content then cannot
# be put back either: strace makes every read (pread64) or write (pwrite64)
# fail from the middle of the copy on, for both programs. The output must be
# the old file under every name, or be said to be torn, with its old content
# kept byte for byte under the name the message gives, a file of the
# user's alone; a failure that passes while the old content is put back
# leaves the old file. Usage: torn_copy_test.sh TESSOLIN MARROWBY
set -euo pipefail
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
source "$(dirname "$0")/unprivileged.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# Copies that the user whom modes bind may run, wherever the build is.
mkdir "$work/bin"
cp "$tessolin" "$marrowby" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/"*
tessolin=$work/bin/tessolin
marrowby=$work/bin/marrowby
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v strace > /dev/null || { echo "SKIP: no strace"; exit 77; }

# 8 MB of new content: 62 blocks of the copy's 128 KiB.
head -c 8000000 /dev/zero | tr '\0' 'a' | fold -w 99 | tr '\n' '\r' > "$work/plain.dat"
# 24,500 lines: records of 9.4 MB.
head -c 147000 /dev/zero | tr '\0' 'b' | fold -w 6 | tr '\n' '\r' > "$work/platoon00.oob"
old_content() { printf 'old content %s\r\n' "$1" | head -c 3000; }

# run CASE PROGRAM PLACE CALL [ONCE]: PLACE is "linked" (a second name, in
# a folder the user may write) or "locked" (a folder that takes no new
# file, as a user whom modes bind). A clean run under strace counts the
# program's calls of CALL (pread64 or pwrite64), of which the copy over the
# old file makes the last 60 or more; a second run, on the same files, has
# every call from the 30th last on fail with EIO, or with ONCE only that
# one and the next. Sets status, err, dir (the output's folder), out (its
# name), input and scratch (the scratch folder).
run() {
  local case=$1 program=$2 place=$3 call=$4 once=${5:-}
  dir=$work/$case
  scratch=$work/$case-scratch
  mkdir "$dir" "$scratch"
  local as=() command
  if [[ $program == tessolin ]]; then
    out=out.dat input=plain.dat
    command=("$tessolin" -e -g 2 plain.dat out.dat)
  else
    out=platoon00.obx input=platoon00.oob
    command=("$marrowby" --code 1)
  fi
  cp "$work/$input" "$dir/"
  old_content "$case" > "$work/$case.old"
  cp "$work/$case.old" "$dir/$out"
  if [[ $place == linked ]]; then
    ln "$dir/$out" "$dir/other.name"
  else
    as=("${as_unprivileged[@]}")
    chown "$unprivileged_user" "$dir/$out" "$dir/$input" "$scratch"
    chmod 555 "$dir"
  fi
  traced() {
    (cd "$dir" && TMPDIR=$scratch "${as[@]}" strace -f -qq "$@" "${command[@]}") \
      > "$work/$case.out" 2> "$work/$case.err"
  }
  mkdir "$work/$case-trace"
  chown "$unprivileged_user" "$work/$case-trace"
  traced -o "$work/$case-trace/trace" -e trace="$call" ||
    fail "$case: the clean run failed: $(cat "$work/$case.err")"
  local calls when
  calls=$(grep -c "$call(" "$work/$case-trace/trace")
  when="$((calls - 30))+"
  [[ -z $once ]] || when="$((calls - 30))..$((calls - 29))"
  cp "$work/$case.old" "$dir/$out"
  status=0
  traced -o /dev/null -e trace="$call" -e inject="$call:error=EIO:when=$when" || status=$?
  chmod 755 "$dir"
  err=$(cat "$work/$case.err")
  [[ $program == marrowby ]] && err=$(cat "$work/$case.out")
  ((status == 1)) || fail "$case: status $status, not 1 ($err)"
}

# The output is torn and its old content kept where the message says, in
# EXPECTED_FOLDER; every name of it sees the same bytes.
expect_torn() {  # CASE EXPECTED_FOLDER MESSAGE_BEFORE MESSAGE_AFTER
  local case=$1 folder=$2 before=$3 after=$4 kept
  kept=$(cd "$folder" && ls -A | grep -x "\.$out\.[0-9a-z]*\.old") ||
    { fail "$case: no old content kept in $folder: $(ls -A "$folder")"; return; }
  local shown=$kept
  [[ $folder == "$dir" ]] || shown=$(realpath "$folder")/$kept
  [[ $err == "$before$shown$after" ]] || fail "$case: said '$err', not '$before$shown$after'"
  cmp -s "$folder/$kept" "$work/$case.old" || fail "$case: $kept is not the old content"
  [[ $(stat -c %a "$folder/$kept") == 600 ]] || fail "$case: $kept has mode $(stat -c %a "$folder/$kept")"
  ! cmp -s "$dir/$out" "$work/$case.old" || fail "$case: said torn, but $out is the old file"
  [[ ! -e $dir/other.name ]] || cmp -s "$dir/other.name" "$dir/$out" || fail "$case: the names differ"
}
expect_old() {  # CASE MESSAGE
  [[ $err == "$2" ]] || fail "$1: said '$err', not '$2'"
  cmp -s "$dir/$out" "$work/$1.old" || fail "$1: $out is not the old file"
  [[ ! -e $dir/other.name ]] || cmp -s "$dir/other.name" "$work/$1.old" || fail "$1: other.name changed"
  [[ -z $(ls -A "$scratch") ]] || fail "$1: the scratch folder holds $(ls -A "$scratch")"
}

t="tessolin: cannot write 'out.dat': Input/output error"
m="  0 lines coded for Quendric; could not write platoon00.obx (Input/output error"
for program in tessolin marrowby; do
  for fault in pread64 pwrite64; do
    # A second name, in a folder that takes new files: kept beside the output.
    run "$program-$fault-linked" "$program" linked "$fault"
    if [[ $program == tessolin ]]; then
      expect_torn "$program-$fault-linked" "$dir" \
        "$t; its old content could not be put back (Input/output error) and is kept in '" "'"
    else
      expect_torn "$program-$fault-linked" "$dir" \
        "$m; its old records could not be put back (Input/output error) and are kept in $(realpath "$dir")/" ")"
    fi
    # A folder that takes no new file: kept in the scratch folder.
    run "$program-$fault-locked" "$program" locked "$fault"
    if [[ $program == tessolin ]]; then
      expect_torn "$program-$fault-locked" "$scratch" \
        "$t; its old content could not be put back (Input/output error) and is kept in '" "'"
    else
      expect_torn "$program-$fault-locked" "$scratch" \
        "$m; its old records could not be put back (Input/output error) and are kept in " ")"
    fi
  done
  # A failure that passes: the first try at putting back fails too, the
  # next one puts the old content back.
  run "$program-passing" "$program" linked pread64 once
  if [[ $program == tessolin ]]; then
    expect_old "$program-passing" "$t"
  else
    expect_old "$program-passing" "$m)"
  fi
  [[ $(ls -A "$dir" | sort | xargs) == "$(printf '%s\n' other.name "$out" "$input" | sort | xargs)" ]] ||
    fail "$program-passing: the folder holds $(ls -A "$dir")"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "PASS: a copy over in place whose put-back fails says so and keeps the old content; one whose failure passes puts it back"
