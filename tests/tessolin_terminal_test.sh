#!/usr/bin/env bash
# Tessolin on a real terminal (tmux): file names completed with Tab, the
# candidates listed, the dialogue run to its closing lines; Ctrl-D at the
# first prompt; the terminal itself named as the input.
# Usage: tessolin_terminal_test.sh TESSOLIN
set -euo pipefail
tessolin=$(realpath "$1")
work=$(mktemp -d)
socket=tessolin-test-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Starts the program in a fresh session in folder $1.
# Each run has a server of its own: a new session asked of a server that is
# still going down after kill-server fails with "server exited unexpectedly".
runs=0
start() {
  tmux_ kill-server 2> /dev/null || true
  runs=$((runs + 1))
  socket=tessolin-test-$$-$runs
  rm -f "$1/.status"
  tmux_ new-session -d -x 120 -y 50 "cd '$1' && '$tessolin'; echo \$? > .status; sleep 60"
}
pane() { tmux_ capture-pane -p; }
# Waits (10 s at most) until the screen's last line that is not empty is $1.
wait_for_last() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ $(pane | sed '/^$/d' | tail -1) == "$1" ]] && return 0
    sleep 0.05
  done
  fail "waited for the line '$1'; the screen shows:"
  pane >&2
  return 1
}
wait_for_status() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ -s $1/.status ]] && { cat "$1/.status"; return 0; }
    sleep 0.05
  done
  echo "none"
}

# Tab completes a long name with spaces, a folder, and the common part of
# two names, a second Tab lists them; the dialogue goes on to its end.
dir=$work/complete
mkdir -p "$dir/data folder"
printf 'abc\n' > "$dir/data folder/a long input name.dat"
touch "$dir/data folder/plain1.dat" "$dir/data folder/plain2.dat"
start "$dir"
wait_for_last "Please enter the name of the input data file that you wish processed:"
tmux_ send-keys 'dat' Tab
wait_for_last "data folder/"
tmux_ send-keys 'a' Tab
wait_for_last "data folder/a long input name.dat"
tmux_ send-keys Enter
wait_for_last "Please enter the name that you wish to give the output file:"
tmux_ send-keys 'data' Tab 'pl' Tab
wait_for_last "data folder/plain"
tmux_ send-keys Tab
wait_for_last "data folder/plain"
pane | grep -qx 'plain1.dat  plain2.dat' || fail "the two candidates are not listed"
tmux_ send-keys '3.dat' Enter
wait_for_last "2 - Decrypt File"
tmux_ send-keys 1 Enter
wait_for_last "3 - Jessamar"
tmux_ send-keys 1 Enter
status=$(wait_for_status "$dir")
[[ $status == 0 ]] || fail "status $status after the completed dialogue"
expected=$(printf '%s\n' "" "THIS IS THE SKARNVELD DATA FILE ENCRYPTION PROGRAM" "" \
  "Please enter the name of the input data file that you wish processed:" \
  "data folder/a long input name.dat" "" \
  "Please enter the name that you wish to give the output file:" \
  "data folder/plain" "plain1.dat  plain2.dat" "data folder/plain3.dat" \
  "Please standby..." \
  "Please select the Function that the encrypted program will perform:" \
  "1 - Encrypt File" "2 - Decrypt File" "1" \
  "Please select the Skarnveld Game that the encrypted file will belong too:" \
  "1 - Quendric" "2 - Morvale II" "3 - Jessamar" "1" "" "Your file has been processed.")
actual=$(pane | sed -e 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
[[ $actual == "$expected" ]] || { fail "the screen differs:"; diff <(echo "$expected") <(echo "$actual") >&2 || true; }
[[ $(od -An -c "$dir/data folder/plain3.dat" | tr -s ' ') == " d e f \r \n" ]] ||
  fail "the output file holds something else"

# Ctrl-D at the first prompt ends the input: no pass, the closing lines.
dir=$work/end
mkdir -p "$dir"
start "$dir"
wait_for_last "Please enter the name of the input data file that you wish processed:"
tmux_ send-keys C-d
wait_for_last "Your file has been processed."
status=$(wait_for_status "$dir")
[[ $status == 0 ]] || fail "status $status after Ctrl-D"

# The terminal the answers are typed on, named as the input by its own name
# or as /dev/tty, is refused.
for named in own /dev/tty; do
  dir=$work/self-${named//\//-}
  mkdir -p "$dir"
  start "$dir"
  terminal=$(tmux_ display-message -p '#{pane_tty}')
  [[ $named == own ]] && name=$terminal || name=$named
  wait_for_last "Please enter the name of the input data file that you wish processed:"
  tmux_ send-keys "$name" Enter out.dat Enter
  wait_for_last "2 - Decrypt File"
  tmux_ send-keys 1 Enter
  wait_for_last "3 - Jessamar"
  tmux_ send-keys 1 Enter
  wait_for_last "tessolin: '$name' is the standard input, which the answers are read from"
  status=$(wait_for_status "$dir")
  [[ $status == 1 ]] || fail "status $status for $name as input"
  [[ ! -e $dir/out.dat ]] || fail "an output was made from $name"
done

((failures == 0)) && echo "all terminal runs passed"
exit $((failures > 0))
