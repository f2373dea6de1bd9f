#!/usr/bin/env bash
# tessolin edit with real editors on a real terminal (tmux), driven by keys:
# vim (-u NONE, named by VISUAL, which a terminal makes the one chosen over
# EDITOR) and nano (named by EDITOR): open the copy, change a line, save,
# quit. The file then deciphers to the changed text, and no plain copy is
# left. In vim a Ctrl-C comes first, which must end neither the session nor
# the edit.
# Usage: tessolin_edit_terminal_test.sh TESSOLIN
set -euo pipefail
tessolin=$(realpath "$1")
work=$(mktemp -d)
runs=0
socket=tessolin-edit-test-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for editor in vim nano; do
  command -v "$editor" > /dev/null || { echo "tessolin_edit_terminal_test.sh: $editor is not installed" >&2; exit 1; }
done

# A fresh session, on a server of its own, running COMMAND in folder $1;
# its status goes to .status.
start() {
  tmux_ kill-server 2> /dev/null || true
  runs=$((runs + 1))
  socket=tessolin-edit-test-$$-$runs
  tmux_ new-session -d -x 100 -y 30 "cd '$1' && $2; echo \$? > .status; sleep 60"
}
screen() { tmux_ capture-pane -p; }
# Waits (20 s at most) until a line of the screen is $1 (trailing blanks
# aside).
wait_for_line() {
  local i
  for ((i = 0; i < 400; i++)); do
    screen | sed 's/ *$//' | grep -qxF -- "$1" && return 0
    sleep 0.05
  done
  fail "waited for the line '$1'; the screen shows:"
  screen >&2
  return 1
}
# Waits until the screen shows $1 somewhere.
wait_for_text() {
  local i
  for ((i = 0; i < 400; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "waited for '$1'; the screen shows:"
  screen >&2
  return 1
}
wait_for_status() {
  local i
  for ((i = 0; i < 400; i++)); do
    [[ -s $1/.status ]] && { cat "$1/.status"; return 0; }
    sleep 0.05
  done
  echo none
}

# An enciphered file in a folder of its own, and a runtime folder for the
# private copy.
prepare() {
  dir=$work/$1
  mkdir -p "$dir/run"
  printf 'Brigade 1\r\nBrigade 2\r\nBrigade 3\r\n' | "$tessolin" -e -g 2 - "$dir/items.dat"
}
check() {  # NAME EXPECTED_PLAIN
  local status
  status=$(wait_for_status "$dir")
  [[ $status == 0 ]] || fail "$1: status $status; the screen shows: $(screen)"
  cmp -s <("$tessolin" -d -g 2 "$dir/items.dat") <(printf '%s' "$2") ||
    fail "$1: items.dat deciphers to: $("$tessolin" -d -g 2 "$dir/items.dat" | od -c)"
  [[ -z $(ls -A "$dir/run") ]] || fail "$1: the private folder is left: $(ls -AR "$dir/run")"
  [[ $(ls -A "$dir") == $'.status\nitems.dat\nrun' ]] || fail "$1: beside the file: $(ls -A "$dir")"
}

# vim: Ctrl-C, then the second line changed, saved and quit. Without its
# settings vim shows the carriage returns (^M), and the line typed anew
# ends in a line feed alone.
prepare vim
start "$dir" "env VISUAL='vim -u NONE' EDITOR=false XDG_RUNTIME_DIR='$dir/run' '$tessolin' edit -g 2 items.dat"
wait_for_text "Brigade 3"
tmux_ send-keys C-c
wait_for_text ":qa"
tmux_ send-keys 2G c c 'Brigade 22' Escape ':wq' Enter
check vim $'Brigade 1\r\nBrigade 22\r\nBrigade 3\r\n'

# nano: the last line changed, written out, and nano left.
prepare nano
start "$dir" "env -u VISUAL EDITOR=nano XDG_RUNTIME_DIR='$dir/run' '$tessolin' edit -g 2 items.dat"
wait_for_line "Brigade 3"
tmux_ send-keys Down Down End ' and 4'
wait_for_line "Brigade 3 and 4"
tmux_ send-keys C-o
wait_for_text "File Name to Write"
tmux_ send-keys Enter
wait_for_text "Wrote 3 lines"
tmux_ send-keys C-x
check nano $'Brigade 1\r\nBrigade 2\r\nBrigade 3 and 4\r\n'

((failures == 0)) && echo "vim and nano edited the file on a terminal"
exit $((failures > 0))
