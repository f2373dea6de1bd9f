#!/usr/bin/env bash
# Tessolin and marrowby.com on a Wine console, as a user meets them: cmd on
# a terminal (tmux), its console set by chcp to code page 850 and to 65001,
# names outside ASCII typed there (read by the console's characters) or
# piped from a file in the ANSI code page, and every message, the file
# names and the system's reasons in it, shown whole on the screen; Ctrl+C
# during marrowby.com --code, and the status it ends with.
# Usage: windows_console_test.sh WINE TESSOLIN_EXE MARROWBY_COM
# WINEPREFIX names the Wine prefix, its server running.
set -euo pipefail
wine=$1
tessolin=$(realpath "$2")
marrowby=$(realpath "$3")
source "$(dirname "$0")/xvfb.sh"  # at_exit, wait_until
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_name() { "$wine" winepath -w "$1" 2> /dev/null | tr -d '\r'; }

# A tmux server of the test's own, its screen wide enough for every line.
export TMUX_TMPDIR=$work
at_exit 'tmux kill-server 2> /dev/null'
# A session that stays, so that the server does not end between two runs.
tmux new-session -d -s idle 'sleep 3600'
screen() { tmux capture-pane -t console -p -J | sed 's/ *$//'; }
shows() { screen | grep -qxF -- "$1"; }
# Types LINE on the console once the screen shows WAIT_FOR on a line of its own.
type_after() {
  wait_until 20 shows "$1" || fail "the console never showed '$1': $(screen)"
  tmux send-keys -t console -l -- "$2"
  tmux send-keys -t console Enter
}

# cmd on the console, in the code page given, running one command line.
# The script is ASCII (cmd reads a script in the console's code page): the
# names outside ASCII are typed, or come in the environment as %NAME%.
start_console() {  # CODE_PAGE COMMAND [NAME]
  printf '%s\r\n' '@echo off' "chcp $1 > nul" "$2" 'echo finished %ERRORLEVEL%' 'pause > nul' \
    > "$work/data/run.cmd"
  tmux new-session -d -s console -x 200 -y 50 \
    "cd '$work/data' && NAME='${3:-}' exec '$wine' cmd /c run.cmd"
}
# Waits for the script's end; the screen as it was then in $shown, the
# status in $finished.
stop_console() {
  wait_until 60 eval 'screen | grep -q "^finished "' || fail "the script did not finish: $(screen)"
  shown=$(screen)
  finished=$(sed -n 's/^finished //p' <<< "$shown")
  tmux send-keys -t console Enter
  wait_until 10 eval '! tmux has-session -t console 2> /dev/null' || tmux kill-session -t console
}

mkdir "$work/data"
data=$work/data
dialogue_tessolin="\"$(windows_name "$tessolin")\""
for code_page in 850 65001; do
  rm -rf "${data:?}"/*
  printf 'abc\n' > "$data/données é 日本.dat"

  start_console "$code_page" "$dialogue_tessolin"
  type_after 'Please enter the name of the input data file that you wish processed:' 'données é 日本.dat'
  type_after 'Please enter the name that you wish to give the output file:' 'sortie Łódź 日本.dat'
  type_after '2 - Decrypt File' 1
  type_after '3 - Jessamar' 1
  stop_console
  [[ $finished == 0 ]] || fail "$code_page: Tessolin ended with $finished: $shown"
  cmp -s "$data/sortie Łódź 日本.dat" <(printf 'def\r\n') ||
    fail "$code_page: the typed output name was not the one written: $(ls "$data")"

  start_console "$code_page" "$dialogue_tessolin"
  type_after 'Please enter the name of the input data file that you wish processed:' 'absent é 日本.dat'
  type_after 'Please enter the name that you wish to give the output file:' 'sortie.dat'
  type_after '2 - Decrypt File' 1
  type_after '3 - Jessamar' 1
  stop_console
  [[ $finished == 1 ]] || fail "$code_page: Tessolin with a missing input ended with $finished"
  grep -q "^tessolin: cannot open 'absent é 日本.dat': [A-Z][^']*$" <<< "$shown" ||
    fail "$code_page: the message is not shown whole: $shown"

  # Answers from a file in the ANSI code page (1252 in this locale) while
  # the console is there, redirected and piped: taken in that code page,
  # not the console's. (Wine's "type" in code page 65001 turns the bytes
  # that are not UTF-8 into U+FFFD on their way, so it is piped in 850 only.)
  printf 'caf\xe9 na\xefve.dat\r\nsortie \xe9t\xe9.dat\r\n1\r\n1\r\n' > "$data/answers.txt"
  printf 'abc\n' > "$data/café naïve.dat"
  ways=("$dialogue_tessolin < answers.txt")
  [[ $code_page == 850 ]] && ways+=("type answers.txt | $dialogue_tessolin")
  for way in "${ways[@]}"; do
    rm -f "$data/sortie été.dat"
    start_console "$code_page" "$way"
    stop_console
    [[ $finished == 0 ]] || fail "$code_page: '$way' ended with $finished: $shown"
    cmp -s "$data/sortie été.dat" <(printf 'def\r\n') ||
      fail "$code_page: '$way': answers in code page 1252 named other files: $(ls "$data")"
  done

  # Marrowby's messages and summary, the folder's name outside ASCII.
  mkdir "$data/dossier é 日本"
  printf 'line\r\n' > "$data/dossier é 日本/platoon03.oob"
  start_console "$code_page" "\"$(windows_name "$marrowby")\" --code 1 \"%NAME%\"" "$(windows_name "$data/dossier é 日本")"
  stop_console
  [[ $finished == 0 ]] || fail "$code_page: marrowby.com ended with $finished: $shown"
  grep -qxF '  1 lines coded for Quendric' <<< "$shown" || fail "$code_page: marrowby.com showed: $shown"
  start_console "$code_page" "\"$(windows_name "$marrowby")\" --code 1 \"%NAME%\"" "$(windows_name "$data")\\absent é 日本"
  stop_console
  [[ $finished == 2 ]] || fail "$code_page: marrowby.com on a missing folder ended with $finished"
  grep -qxF "marrowby: no such folder: $(windows_name "$data")\\absent é 日本" <<< "$shown" ||
    fail "$code_page: marrowby.com's message is not shown whole: $shown"
  echo "PASS: code page $code_page: typed names outside ASCII, piped answers in code page 1252, messages shown whole"
done

# Ctrl+C in the middle of a long --code: the record file under way keeps
# its old content, and the program ends as a console program stopped so,
# with 0xC000013A (Wine hands its low byte, 0x3A, to the shell here; cmd
# would end with it too, so it is not asked in between).
rm -rf "${data:?}"/*
head -c 5000000 /dev/zero | tr '\0' '\r' > "$data/platoon01.oob"
printf 'old records\r\n' > "$data/platoon01.obx"
tmux new-session -d -s console -x 200 -y 50 \
  "cd '$data' && '$wine' '$marrowby' --code 1 .; echo finished \$?; sleep 600"
wait_until 30 eval 'screen | grep -q "^Code Lines : "' || fail "no run to stop: $(screen)"
tmux send-keys -t console C-c
wait_until 60 eval 'screen | grep -q "^finished "' || fail "Ctrl+C did not end the run: $(screen)"
finished=$(screen | sed -n 's/^finished //p')
((finished == 0x3A)) || fail "Ctrl+C: marrowby.com ended with $finished: $(screen)"
cmp -s "$data/platoon01.obx" <(printf 'old records\r\n') || fail "Ctrl+C: platoon01.obx changed"
echo "PASS: Ctrl+C during marrowby.com --code: status 0xC000013A, the old record file kept"
