#!/usr/bin/env bash
# Ends the built marrowby with SIGTERM, SIGINT and SIGHUP in the middle of a
# conversion, and checks what is on disk: the record files finished stay, the
# one under way keeps its old content, nothing else is left in the folder,
# and the program ends promptly with 128 + the signal's number. Under strace,
# with the folder's sync failing, the stop names the record file whose name
# could not be made to last on standard error.
# Usage: marrowby_stop_e2e.sh MARROWBY
set -euo pipefail
marrowby=$(realpath "$1")
source "$(dirname "$0")/xvfb.sh"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }

xvfb_start "$work"
# The run under way, killed if the test ends before it does; forgotten once
# it is reaped, as its number may then be another process's.
running=
at_exit '[[ -z $running ]] || kill -KILL "$running" 2> /dev/null'

pad() { printf '%-380s\r\n' "$1"; }

# run_and_signal SIGNAL NUMBER [PREFIX...]: PREFIX starts the program (strace).
run_and_signal() {
  local signal=$1 number=$2 files=$work/$1${3:+-traced}
  shift 2
  local prefix=("$@")
  mkdir "$files"
  printf 'first\r\nsecond\r\n' > "$files/platoon00.oob"
  # A million empty lines: a record file of 382 MB, long enough to be under
  # way when the signal comes.
  head -c 1000000 /dev/zero | tr '\0' '\r' > "$files/platoon01.oob"
  printf 'old records\r\n' > "$files/platoon01.obx"
  printf 'sword\r\n' > "$files/Weapon.pdt"
  printf 'old weapons\r\n' > "$files/weapon.pdx"
  local before
  before=$(cd "$files" && ls -A | sort)

  (cd "$files" && exec "${prefix[@]}" "$marrowby") > "$work/marrowby-$signal.log" 2>&1 &
  local pid=$! program
  running=$pid
  program=$pid
  # Under strace the program is strace's child, which ends as it does.
  if ((${#prefix[@]})); then
    wait_until 10 eval 'program=$(pgrep -P "$pid" | head -1); [[ -n $program ]]' || fail "$signal: no program"
  fi
  local window
  window=$(xvfb_window '^Skarnveld File Coder$') || fail "$signal: no window"
  eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
  # Command2 (Quendric), in twips at the X server's 96 DPI: 15 twips a pixel.
  xdotool mousemove $((X + (1800 + 1215 / 2) / 15)) $((Y + (840 + 495 / 2) / 15)) click 1

  # Under way: the program has the big source open.
  wait_until 10 eval "ls -l /proc/$program/fd 2> /dev/null | grep -q platoon01.oob" ||
    fail "$signal: the conversion of platoon01.oob never started"
  kill -s "$signal" "$program"
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [[ $(ps -o stat= -p "$pid") != Z* ]]; do
    ((waited++ < 30)) || fail "$signal: still running 3 s after the signal"
    sleep 0.1
  done
  local status=0
  wait "$pid" || status=$?
  running=
  ((status == 128 + number)) || fail "$signal: exit status $status, not $((128 + number))"

  cmp -s "$files/platoon00.obx" <(pad first; pad second) || fail "$signal: platoon00.obx not finished"
  cmp -s "$files/platoon01.obx" <(printf 'old records\r\n') ||
    fail "$signal: platoon01.obx changed: $(head -c 60 "$files/platoon01.obx" | od -c | head -2)"
  cmp -s "$files/weapon.pdx" <(printf 'old weapons\r\n') || fail "$signal: weapon.pdx coded after the signal"
  local after
  after=$(cd "$files" && ls -A | sort)
  [[ $after == "$(printf '%s\nplatoon00.obx' "$before" | sort)" ]] ||
    fail "$signal: the folder holds $(echo $after)"
  echo "PASS: $signal ended the run in $((waited * 100)) ms or less, status $status"
}

run_and_signal TERM 15
run_and_signal INT 2
run_and_signal HUP 1

# The folder's sync failing after the stop: said on standard error before
# the program ends by the signal, as the summary would have said it.
if command -v strace > /dev/null; then
  run_and_signal TERM 15 strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO
  grep -qxF 'marrowby: stopped; could not write platoon00.obx (Input/output error; the new records are in place)' \
    "$work/marrowby-TERM.log" || fail "TERM, the folder's sync failing: the program said $(cat "$work/marrowby-TERM.log")"
  echo "PASS: the unsynced folder named on standard error after TERM"
fi
