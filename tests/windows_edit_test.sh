#!/usr/bin/env bash
# tessolin.exe edit under Wine, from cmd scripts as a user's script runs it:
# an editor double that is an .exe and one that is a .cmd (which runs in
# cmd), on names outside ASCII and names that cmd would read; an editor
# that fails, one that is missing, a name with a "%" that a batch file
# cannot be given; Ctrl+C typed on the console while the editor waits
# (tmux), which is the editor's; Notepad, a window editor, waited for and
# driven by keys (when there is an X server). Then the console's own wait:
# tessolin.exe started in a console of its own waits for a key after its
# last line, and from cmd or with piped answers it does not.
# The game of the file too: found without -g, checked with one. A lone
# file, as Explorer gives one dropped on tessolin.exe, started with start.
# Usage: windows_edit_test.sh WINE TESSOLIN_EXE EDITOR_DOUBLE_EXE TESSOLIN
# TESSOLIN is the Linux program, which enciphers and deciphers the files to
# check. WINEPREFIX names the Wine prefix, its server running.
set -euo pipefail
wine=$1
exe=$(realpath "$2")
double=$(realpath "$3")
tessolin=$(realpath "$4")
source "$(dirname "$0")/xvfb.sh"  # at_exit, wait_until
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
windows_name() { "$wine" winepath -w "$1" 2> /dev/null | tr -d '\r'; }

data=$work/data
run=$work/run
mkdir -p "$data" "$run"
log=$(windows_name "$work")\\log.txt
plain=$'Brigade 1\r\nBrigade 2\r\nBrigade 3\r\n'
one_more=$plain$'Brigade 4\r\n'
exe_name=$(windows_name "$exe")
double_name=$(windows_name "$double")
# The .cmd double writes down its argument in the console's code page: its
# folder is checked, and the name only by the .exe.
printf '@echo off\r\n> "%%EDITOR_DOUBLE_LOG%%" echo %%1\r\n>> "%%~1" echo Brigade 4\r\n' > "$work/double.cmd"
cmd_double=$(windows_name "$work/double.cmd")

# Runs, in data/, a cmd script that sets TMP to run/ (where the private
# folder goes), EDITOR to $2 and NAME to $1 (from the environment, as the
# script itself is ASCII), then edits %NAME% with the options $3 (-g 2
# unless given) and prints the status.
edit() {  # NAME EDITOR [OPTIONS]
  printf '%s\r\n' '@echo off' "set \"TMP=$(windows_name "$run")\"" "set \"EDITOR=$2\"" \
    "set \"EDITOR_DOUBLE_LOG=$log\"" "\"$exe_name\" edit ${3--g 2} \"%NAME%\"" \
    'echo status %ERRORLEVEL%' > "$data/run.cmd"
  rm -f "$work/log.txt"
  (cd "$data" && NAME=$1 "$wine" cmd /c run.cmd > "$work/out" 2> "$work/err") || true
  rm -f "$data/run.cmd"
  status=$(sed -n 's/^status //p' "$work/out" | tr -d '\r')
  said=$(tr -d '\r' < "$work/err")
}
encipher() { printf '%s' "${2:-$plain}" | "$tessolin" -e -g 2 - "$data/$1"; }
deciphers_to() { cmp -s <("$tessolin" -d -g 2 "$data/$1") <(printf '%s' "$2"); }
no_copy_left() { [[ -z $(ls -A "$run") ]] || fail "$1: the plain copy is left: $(ls -AR "$run")"; }
# The copy the double was given: in a folder tessolin-* in run/, with the
# file's name (unless NAME is left out).
check_copy() {  # CASE [NAME]
  local copy
  copy=$(tail -1 "$work/log.txt" 2> /dev/null | tr -d '\r"') || true
  [[ ${copy%\\*} == "$(windows_name "$run")"\\tessolin-* ]] || fail "$1: the editor was given '$copy'"
  [[ -z ${2:-} || ${copy##*\\} == "$2" ]] || fail "$1: the copy is named '${copy##*\\}'"
}

for name in 'données é 日本.dat' "it's & (1) ^ y;z.dat"; do
  for editor in "\"$double_name\" append" "$cmd_double"; do
    encipher "$name"
    edit "$name" "$editor"
    [[ $status == 0 && -z $said ]] || fail "$editor on '$name': status $status, said: $said"
    deciphers_to "$name" "$one_more" || fail "$editor on '$name': the edit is not in the file"
    if [[ $editor == "$cmd_double" ]]; then
      check_copy "$editor on '$name'"
    else
      check_copy "$editor on '$name'" "$name"
    fi
    no_copy_left "$editor on '$name'"
    [[ $(ls -A "$data") == "$name" ]] || fail "$editor on '$name': beside the file: $(ls -A "$data")"
    rm -f "$data/$name"
  done
done
echo "PASS: .exe and .cmd editors on names outside ASCII and names cmd would read"

# The game: found without -g, for each game, and the edit put back for it;
# given and checked; refused before the editor starts.
notes=$'The second battalion holds the ridge north of the river crossing.\n'\
$'Its three companies keep one platoon each in reserve behind the farm.\n'\
$'Supply comes by the road from the depot, two hours away by truck.\n'\
$'Name, strength, morale: Harlow 120 85, Brenn 96 70, Osk 110 90.\n'\
$'When the bridge falls, the reserve moves to the ford at first light.\n'\
$'Artillery support is limited to the mortar section and one battery.\n'\
$'Weather: rain for two days, then clear; the fields turn to mud.\n'\
$'Orders are to delay the enemy until the relief column arrives.\n'\
$'Casualties so far are light, but ammunition runs short in the east.\n'\
$'A scout team reports armour gathering beyond the woods at dusk.\n'
notes_edited=${notes//$'\n'/$'\r\n'}$'Brigade 4\r\n'
name='données 日本.dat'
for game in 1 2 3; do
  printf '%s' "$notes" | "$tessolin" -e -g $game - "$data/$name"
  edit "$name" "\"$double_name\" append" ''
  [[ $status == 0 && -z $said ]] || fail "game $game found: status $status, said: $said"
  cmp -s <("$tessolin" -d -g $game "$data/$name") <(printf '%s' "$notes_edited") ||
    fail "game $game found: the edit is not in the file for that game"
  no_copy_left "game $game found"
done
# Enciphered for Jessamar: refused for Morvale II, unless forced. (The
# messages are compared for an ASCII name.)
mv "$data/$name" "$data/units.dat"
name=units.dat
before=$(sha256sum < "$data/$name")
edit "$name" "\"$double_name\" nothing" '-g 2'
[[ $status == 1 && $said == "tessolin: '$name' looks enciphered for Jessamar, not for Morvale II (--force edits it anyway)" ]] ||
  fail "another game: $status, $said"
[[ ! -e $work/log.txt ]] || fail "another game: the editor was started"
edit "$name" "\"$double_name\" nothing" '-g 2 --force'
[[ $status == 0 && $said == "tessolin: the editor returned at once; an editor that opens a window of its own needs its wait option (code --wait, subl -w, gedit -s)" && -e $work/log.txt ]] ||
  fail "another game, forced: $status, $said"
[[ $(sha256sum < "$data/$name") == "$before" ]] || fail "another game: '$name' changed"
printf '%s' "$notes" > "$data/$name"
edit "$name" "\"$double_name\" nothing" '-g auto'
[[ $status == 1 && $said == "tessolin: '$name' looks like plain text, not enciphered (-g GAME --force edits it anyway)" ]] ||
  fail "plain text: $status, $said"
[[ ! -e $work/log.txt ]] || fail "plain text: the editor was started"
rm -f "$data/$name"
edit new.dat "\"$double_name\" append" ''
[[ $status == 1 && $said == "tessolin: 'new.dat' is not there yet, so there is nothing to tell its game by (-g GAME makes it)" ]] ||
  fail "a new file without -g: $status, $said"
[[ ! -e $work/log.txt && -z $(ls -A "$data") ]] || fail "a new file without -g: the editor was started"
no_copy_left "refusals of the game"
echo "PASS: the game found for each game, checked when given, refused before the editor starts"

encipher items.dat
before=$(sha256sum < "$data/items.dat")
edit items.dat "\"$double_name\" nothing"
# It returns at once, as one that opens a window of its own would: told so,
# the file untouched, nothing plain left.
[[ $status == 0 && $said == "tessolin: the editor returned at once; an editor that opens a window of its own needs its wait option (code --wait, subl -w, gedit -s)" ]] || fail "nothing: $status, $said"
edit items.dat "\"$double_name\" fail"
[[ $status == 1 && $said == "tessolin: the editor '\"$double_name\" fail' ended with status 3; 'items.dat' is left as it was" ]] ||
  fail "fail: $status, $said"
edit items.dat 'no-such-editor --wait'
[[ $status == 1 && $said == "tessolin: cannot start the editor 'no-such-editor --wait': "*"; 'items.dat' is left as it was" ]] ||
  fail "missing: $status, $said"
[[ $(sha256sum < "$data/items.dat") == "$before" ]] || fail "items.dat changed"
no_copy_left "failing editors"
# Wine's cmd reads a "%" again in what %NAME% gives, so tessolin.exe is
# started without it here; Wine then puts the private folder in its own
# %TEMP%, whatever TMP says.
wine_temp=$("$wine" winepath -u "$("$wine" cmd /c 'echo %TEMP%' | tr -d '\r')" 2> /dev/null)
sessions() { ls -d "$wine_temp"/tessolin-* 2> /dev/null || true; }
sessions_before=$(sessions)
encipher '100%.dat'
(cd "$data" && EDITOR=$cmd_double "$wine" "$exe" edit -g 2 '100%.dat' < /dev/null > "$work/out" 2> "$work/err") &&
  status=0 || status=$?
said=$(tr -d '\r' < "$work/err")
[[ $status == 1 && $said == "tessolin: cannot start the editor '$cmd_double': A batch file's arguments cannot hold '%' or '\"', which cmd would read as its own; '100%.dat' is left as it was" ]] ||
  fail "a % for a batch file: $status, $said"
deciphers_to '100%.dat' "$plain" || fail "100%.dat changed"
[[ $(sessions) == "$sessions_before" ]] || fail "a % for a batch file: the plain copy is left: $(sessions)"
rm -f "$data/100%.dat"
echo "PASS: an editor that changes nothing, fails, is missing, or is a batch file that cannot be given the name"

# A .cmd editor that returns at once, the copy unwritten: told so, the file
# untouched, nothing plain left.
printf '@echo off\r\n> "%%EDITOR_DOUBLE_LOG%%" echo %%1\r\n' > "$work/at-once.cmd"
encipher items.dat
before=$(sha256sum < "$data/items.dat")
edit items.dat "$(windows_name "$work/at-once.cmd")"
[[ $status == 0 && $said == "tessolin: the editor returned at once; an editor that opens a window of its own needs its wait option (code --wait, subl -w, gedit -s)" ]] || fail "a .cmd editor that returns at once: $status, $said"
[[ $(sha256sum < "$data/items.dat") == "$before" ]] || fail "a .cmd editor that returns at once: the file changed"
no_copy_left "a .cmd editor that returns at once"
# An edit kept as the file changed meanwhile (the .cmd editor appends to
# both), put back by --resume: refused while the file is not as it was when
# the edit began, then in place with --force, the folder gone.
printf '@echo off\r\n>> "%%~1" echo Brigade 4\r\n>> "%%NAME%%" echo theirs\r\n' > "$work/both.cmd"
encipher items.dat
edit items.dat "$(windows_name "$work/both.cmd")"
[[ $status == 1 && $said == "tessolin: 'items.dat' was changed by another program during the edit; the edit is kept in "* ]] ||
  fail "an edit kept: $status, $said"
resume() {  # OPTIONS...
  printf '%s\r\n' '@echo off' "set \"TMP=$(windows_name "$run")\"" "\"$exe_name\" edit --resume $*" \
    'echo status %ERRORLEVEL%' > "$data/run.cmd"
  (cd "$data" && "$wine" cmd /c run.cmd > "$work/out" 2> "$work/err") || true
  rm -f "$data/run.cmd"
  status=$(sed -n 's/^status //p' "$work/out" | tr -d '\r')
  said=$(tr -d '\r' < "$work/err")
}
resume
[[ $status == 1 && $said == *"' was changed since the edit began; the edit is kept in "*"(tessolin edit --resume --force '"*"' puts it in place all the same)" ]] ||
  fail "--resume over a changed file: $status, $said"
resume --force
[[ $status == 0 && -z $said ]] || fail "--resume --force: $status, $said"
deciphers_to items.dat "$one_more" || fail "--resume --force: the edit is not in the file"
no_copy_left "--resume --force"
encipher items.dat
echo "PASS: a .cmd editor that returns at once is told so; an edit kept is put back by --resume"

# Ctrl+C on the console while the editor waits: the editor takes it, and
# tessolin goes on to put the edit in place. Started straight from the
# terminal, tessolin.exe has the console to itself (cmd, which Wine's
# Ctrl+C would end, is not there): after its last line it waits for a key.
export TMUX_TMPDIR=$work
at_exit 'tmux kill-server 2> /dev/null'
rm -f "$work/log.txt"*
sessions_before=$(sessions)
tmux new-session -d -s console -x 160 -y 30 \
  "cd '$data' && EDITOR='\"$double_name\" wait' EDITOR_DOUBLE_LOG='$log' '$wine' '$exe' edit -g 2 items.dat; echo ended \$?; sleep 600"
screen() { tmux capture-pane -t console -p -J | sed 's/ *$//'; }
wait_until 60 test -e "$work/log.txt.ready" || fail "Ctrl+C: the editor never started: $(screen)"
tmux send-keys -t console C-c
wait_until 30 test -e "$work/log.txt.interrupted" || fail "Ctrl+C never reached the editor: $(screen)"
touch "$work/log.txt.go"
# The ^C the console echoed stands before the line.
wait_until 60 eval 'screen | grep -q "Press a key to close this window\.$"' ||
  fail "Ctrl+C: tessolin did not finish in its own console: $(screen)"
screen | grep -q '^ended ' && fail "Ctrl+C: its own console did not wait for a key: $(screen)"
tmux send-keys -t console x
wait_until 30 eval 'screen | grep -q "^ended "' || fail "Ctrl+C: a key did not end it: $(screen)"
finished=$(screen | sed -n 's/^ended //p')
[[ $finished == 0 ]] || fail "Ctrl+C: tessolin ended with $finished: $(screen)"
deciphers_to items.dat "$one_more" || fail "Ctrl+C: the edit is not in items.dat"
[[ $(sessions) == "$sessions_before" ]] || fail "Ctrl+C: the plain copy is left: $(sessions)"
tmux kill-session -t console
echo "PASS: Ctrl+C while the editor runs is the editor's; a console of its own waits for a key"

# Notepad, the default editor, a window of its own: waited for until it
# closes. A line is typed at its end, saved with Ctrl+S, and Alt+F4 closes it.
if [[ -n ${DISPLAY:-} ]] && command -v xdotool > /dev/null; then
  encipher items.dat
  printf '%s\r\n' '@echo off' "set \"TMP=$(windows_name "$run")\"" 'set EDITOR=' 'set VISUAL=' \
    "\"$exe_name\" edit -g 2 items.dat" 'echo status %ERRORLEVEL%' > "$data/run.cmd"
  (cd "$data" && "$wine" cmd /c run.cmd > "$work/out" 2> "$work/err") &
  editing=$!
  window=
  for ((i = 0; i < 300; i++)); do
    window=$(xdotool search --onlyvisible --name 'items.dat' 2> /dev/null | head -1) || true
    [[ -n $window ]] && break
    sleep 0.1
  done
  if [[ -z $window ]]; then
    fail "Notepad: no window showed the copy"
  else
    xdotool windowactivate --sync "$window" 2> /dev/null || xdotool windowfocus --sync "$window"
    xdotool key --window "$window" ctrl+End
    xdotool type --window "$window" 'Brigade 4'
    xdotool key --window "$window" Return ctrl+s
    # Saved when the copy holds the line.
    wait_until 20 eval 'find "$run" -name items.dat -exec grep -q "Brigade 4" {} \;' ||
      fail "Notepad did not save the copy"
    xdotool key --window "$window" alt+F4
  fi
  wait "$editing" || true
  status=$(sed -n 's/^status //p' "$work/out" | tr -d '\r')
  [[ $status == 0 ]] || fail "Notepad: status $status: $(cat "$work/err")"
  deciphers_to items.dat "$one_more" || fail "Notepad: items.dat deciphers to: $("$tessolin" -d -g 2 "$data/items.dat" | od -c)"
  no_copy_left Notepad
  rm -f "$data/run.cmd"
  echo "PASS: Notepad waited for, the line typed in it put in the file"
fi

# A file dropped on tessolin.exe in Explorer, or given to it by Open with
# or Send To: its full path the one argument, in a console made for it,
# as `start "" tessolin.exe FILE` starts it. That is tessolin edit FILE:
# the game found, the edit put back; a file whose game cannot be told is
# refused in edit's words. Either way the console then waits for a key,
# which console_peek.exe (beside the editor double) reads and types into.
# Needs the X server of the run: without one Wine's new console has no
# input to wait on.
peek=$(dirname "$double")/console_peek.exe
if [[ -n ${DISPLAY:-} ]]; then
  drop_windows='C:\Mod Dätä'
  drop=$("$wine" winepath -u "$drop_windows" 2> /dev/null | tr -d '\r')
  mkdir -p "$drop"
  at_exit 'rm -rf "$drop"'
  running() { pgrep -f 'tessolin\.exe C:\\Mod Dätä\\items\.dat$' > /dev/null; }
  screen_of() { "$wine" "$peek" tessolin.exe 2> /dev/null | tr -d '\r'; }
  for case in edited refused; do
    if [[ $case == edited ]]; then
      printf '%s' "$notes" | "$tessolin" -e -g 2 - "$drop/items.dat"
    else
      printf 'abc\r\n' > "$drop/items.dat"
    fi
    before=$(sha256sum < "$drop/items.dat")
    printf '%s\r\n' '@echo off' "set \"TMP=$(windows_name "$run")\"" "set \"EDITOR=\"$double_name\" append\"" \
      "set \"EDITOR_DOUBLE_LOG=$log\"" 'start "" "%EXE%" "%FILE%"' 'echo started %ERRORLEVEL%' > "$data/drop.cmd"
    rm -f "$work/log.txt"
    # To a file: the program started holds cmd's output open until it ends.
    (cd "$data" && EXE=$exe_name FILE="$drop_windows\\items.dat" "$wine" cmd /c drop.cmd > "$work/out" 2>&1)
    started=$(tr -d '\r' < "$work/out")
    [[ $started == 'started 0' ]] || fail "start, $case: $started"
    wait_until 60 eval 'screen_of | grep -qxF "Press a key to close this window."' ||
      fail "start, $case: no wait for a key: $(screen_of)"
    shown=$(screen_of)
    if [[ $case == edited ]]; then
      [[ $shown == 'Press a key to close this window.' ]] || fail "start, $case: the console shows: $shown"
      check_copy "start, $case" items.dat
      cmp -s <("$tessolin" -d -g 2 "$drop/items.dat") <(printf '%s' "$notes_edited") ||
        fail "start, $case: the edit is not in items.dat"
    else
      [[ $shown == "tessolin: '$drop_windows\\items.dat' "*' (-g GAME edits it)'$'\n''Press a key to close this window.' ]] ||
        fail "start, $case: the console shows: $shown"
      [[ ! -e $work/log.txt ]] || fail "start, $case: the editor was started"
      [[ $(sha256sum < "$drop/items.dat") == "$before" ]] || fail "start, $case: items.dat changed"
    fi
    running || fail "start, $case: tessolin.exe did not wait for a key"
    "$wine" "$peek" --key tessolin.exe || fail "start, $case: no key could be typed"
    wait_until 30 eval '! running' || fail "start, $case: a key did not end tessolin.exe"
    no_copy_left "start, $case"
  done
  rm -f "$data/drop.cmd"
  echo "PASS: start \"\" tessolin.exe \"$drop_windows\\items.dat\" is tessolin edit, refuses in edit's words, and waits for a key"
fi

# The console's own wait again, for the options, and where it must not
# come: from cmd, and with piped answers.
tmux new-session -d -s own -x 120 -y 20 "cd '$data' && '$wine' '$exe' --version; echo ended \$?; sleep 600"
own() { tmux capture-pane -t own -p | sed 's/ *$//'; }
wait_until 30 eval 'own | grep -qxF "Press a key to close this window."' ||
  fail "own console: no word of the wait: $(own)"
own | grep -q '^ended ' && fail "own console: it did not wait: $(own)"
tmux send-keys -t own x
wait_until 30 eval 'own | grep -q "^ended 0$"' || fail "own console: a key did not end it: $(own)"
tmux kill-session -t own
printf '%s\r\n' '@echo off' "\"$exe_name\" --version" 'echo status %ERRORLEVEL%' > "$data/run.cmd"
tmux new-session -d -s cmd -x 120 -y 20 "cd '$data' && '$wine' cmd /c run.cmd; echo ended; sleep 600"
cmd_screen() { tmux capture-pane -t cmd -p | sed 's/ *$//'; }
wait_until 30 eval 'cmd_screen | grep -q "^ended$"' || fail "from cmd: tessolin waited: $(cmd_screen)"
cmd_screen | grep -qF 'Press a key' && fail "from cmd: it asked for a key: $(cmd_screen)"
tmux kill-session -t cmd
tmux new-session -d -s piped -x 120 -y 20 "cd '$data' && printf 'x\\nx\\n3\\n' | '$wine' '$exe'; echo ended \$?; sleep 600"
piped() { tmux capture-pane -t piped -p | sed 's/ *$//'; }
wait_until 30 eval 'piped | grep -q "^ended 0$"' || fail "piped answers: tessolin waited: $(piped)"
piped | grep -qF 'Press a key' && fail "piped answers: it asked for a key: $(piped)"
tmux kill-session -t piped
rm -f "$data/run.cmd"
echo "PASS: a console of its own waits for a key; cmd and piped answers do not"

((failures == 0)) && echo "tessolin.exe edit and the console's wait as expected"
exit $((failures > 0))
