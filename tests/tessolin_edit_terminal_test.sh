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

# vim: Ctrl-C, then the second line changed, saved and quit. The copy's
# lines end in a line feed, as the system's text files' do: vim without its
# settings shows no carriage return (^M).
prepare vim
start "$dir" "env VISUAL='vim -u NONE' EDITOR=false XDG_RUNTIME_DIR='$dir/run' '$tessolin' edit -g 2 items.dat"
wait_for_text "Brigade 3"
screen | grep -qF '^M' && fail "vim shows carriage returns: $(screen)"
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

# A session started from an interactive shell with job control: Ctrl-Z in vim
# stops the editor and tessolin with it, the shell has the terminal, and fg
# gives it back to vim, which then saves as ever.
prepare suspend
start "$dir" "env PS1='ready> ' bash --norc --noprofile -i"
wait_for_text 'ready>'
tmux_ send-keys "cd '$dir' && VISUAL='vim -u NONE' XDG_RUNTIME_DIR='$dir/run' '$tessolin' edit -g 2 items.dat" Enter
wait_for_text "Brigade 3"
tmux_ send-keys C-z
wait_for_text "Stopped"
tmux_ send-keys "fg" Enter
wait_for_text "Brigade 3"
tmux_ send-keys 2G c c 'Brigade 22' Escape ':wq' Enter
wait_for_line "ready>"
tmux_ send-keys 'echo $? > .status' Enter
check suspend $'Brigade 1\r\nBrigade 22\r\nBrigade 3\r\n'

# A session whose terminal goes away (tmux kill-session: the hangup an ssh
# drop gives), or whose tessolin is sent SIGTERM, after vim saved: the file
# is left as it was, the saved copy is kept and named, the next edit names
# it with the file's name, and --resume puts it in place.
# start_alone DIR COMMAND: COMMAND run by a shell of its own, which the
# terminal's shell waits for; its process number in DIR/.pid.
start_alone() {
  tmux_ kill-server 2> /dev/null || true
  runs=$((runs + 1))
  socket=tessolin-edit-test-$$-$runs
  printf 'echo $$ > .pid\nexec %s\n' "$2" > "$1/run.sh"
  tmux_ new-session -d -x 100 -y 30 "cd '$1' && sh ./run.sh; sleep 60"
}
wait_gone() {  # PID
  local i
  for ((i = 0; i < 400; i++)); do
    kill -0 "$1" 2> /dev/null || return 0
    sleep 0.05
  done
  fail "process $1 did not end"
}
plain=$'Brigade 1\r\nBrigade 2\r\nBrigade 3\r\n'
for how in hangup term kill; do
  prepare "$how"
  start_alone "$dir" "env VISUAL='vim -u NONE' EDITOR=false XDG_RUNTIME_DIR='$dir/run' '$tessolin' edit -g 2 items.dat 2> '$dir/.err'"
  wait_for_text "Brigade 3"
  tmux_ send-keys 2G c c 'Brigade 22' Escape ':w' Enter
  wait_for_text "written"
  pid=$(cat "$dir/.pid")
  vim_pid=$(pgrep -P "$pid" -x vim || true)
  case $how in
    hangup) tmux_ kill-session ;;
    term) kill -TERM "$pid" ;;
    kill) kill -KILL "$pid" ;;
  esac
  wait_gone "$pid"
  cmp -s <("$tessolin" -d -g 2 "$dir/items.dat") <(printf '%s' "$plain") || fail "$how: items.dat changed"
  copy=$(find "$dir/run" -name items.dat)
  [[ -n $copy && $(cat "$copy") == $'Brigade 1\nBrigade 22\nBrigade 3' ]] ||
    fail "$how: the saved copy is not kept: $(ls -AR "$dir/run")"
  folder=${copy%/items.dat}
  if [[ $how == kill ]]; then
    # The orphaned vim still edits its folder: not named while it runs.
    said=$(cd "$dir" && XDG_RUNTIME_DIR="$dir/run" EDITOR=true "$tessolin" edit -g 2 items.dat 2>&1 < /dev/null)
    [[ $said != *"$folder"* ]] || fail "kill: a folder whose vim still runs is named: $said"
    [[ -n $vim_pid ]] && kill -0 "$vim_pid" 2> /dev/null || fail "kill: vim did not go on running"
    tmux_ send-keys ':q' Enter
    wait_gone "$vim_pid"
  else
    grep -qF "the edit is kept in '$copy'" "$dir/.err" || fail "$how: the copy is not named: $(cat "$dir/.err")"
  fi
  [[ -z $vim_pid ]] || wait_gone "$vim_pid"
  said=$(cd "$dir" && XDG_RUNTIME_DIR="$dir/run" EDITOR=true "$tessolin" edit -g 2 items.dat 2>&1 < /dev/null)
  [[ $said == *"the edit of '$dir/items.dat' begun "*"its plain copy is in '$folder' (tessolin edit --resume '$folder' puts it back)"* ]] ||
    fail "$how: the next edit does not name the folder left: $said"
  said=$(cd "$dir" && XDG_RUNTIME_DIR="$dir/run" "$tessolin" edit --resume "$folder" 2>&1 < /dev/null) ||
    fail "$how: --resume: status $?: $said"
  cmp -s <("$tessolin" -d -g 2 "$dir/items.dat") <(printf 'Brigade 1\r\nBrigade 22\r\nBrigade 3\r\n') ||
    fail "$how: --resume did not put the edit in place: $said"
  [[ ! -e $folder ]] || fail "$how: the folder is left after --resume: $(ls -A "$folder")"
done

((failures == 0)) && echo "vim and nano edited the file on a terminal, and a saved edit outlived the session"
exit $((failures > 0))
