#!/usr/bin/env bash
# Marrowby's Windows window end to end, under Wine on an X server: starts
# marrowby.exe with the folder to code named on its command line, from
# another folder; checks the controls' places at 96 and 144 DPI, the focus
# order, each game's button pressed by the keyboard and by the mouse, the
# record files byte for byte and the summary in Text1 (read back through
# WM_GETTEXT by window_probe.exe, run under the same Wine), the buttons
# disabled during a long run and enabled after it, Alt+F4 in the middle of
# a run leaving the record file under way as it was, a folder dropped on the
# window, the tooltip over a long folder name, a file given in place of the
# folder and a folder without sources as the hint names them, the pointer over each part
# of the window, the accessible names,
# a wrong folder's message box and exit status, and --code on the console
# (on folders of the longest names too);
# folders with names outside ASCII on the command line and dropped; and the
# console twin marrowby.com (beside marrowby.exe) from a cmd script that
# reads %ERRORLEVEL% right after it.
# Usage: marrowby_windows_e2e.sh WINE MARROWBY_EXE WINDOW_PROBE_EXE XDND_DROP X_CURSOR OUT_DIR
# WINEPREFIX and DISPLAY name the Wine prefix (its server running) and the
# X server, both shared with the other Windows tests of the run.
set -euo pipefail
wine=$1
marrowby=$(realpath "$2")
probe=$(realpath "$3")
xdnd_drop=$(realpath "$4")
x_cursor=$(realpath "$5")
out=$6
source "$(dirname "$0")/xvfb.sh"  # at_exit, wait_until
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }
title='Skarnveld File Coder'

# The first visible window named NAME (a regular expression), waiting at
# most SECS. Looked for again after a failed look: xdotool gives up on the
# whole search when a window it lists goes away (Wine's windows of a
# program that is closing) before it reads it.
find_window() {
  local name=$1 deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --onlyvisible --name "$name" 2> /dev/null | head -1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "FAIL: no window named '$name' within $2 s" >&2
  return 1
}

pad() { printf "%-${1}s\r\n" "$2"; }
# The same rounding as the window's: half a pixel up.
px() { echo $((($1 * dpi + 720) / 1440)); }

# One line of the probe's description: the window's, or a control's by name.
describe() { "$wine" "$probe" "$title" 2> /dev/null | tr -d '\r'; }
field() {  # NAME FIELD_NUMBER from the last description
  awk -v name="$1" -v n="$2" '$1 == name { print $n; exit }' <<< "$description"
}
status_text() { describe | grep '^Text1 ' | cut -d' ' -f9-; }
text_is() { [[ $(status_text) == "$1" ]]; }

mkdir "$work/files" "$work/elsewhere"
files=$work/files
printf 'first line\r\nsecond\r\n' > "$files/platoon00.oob"
printf 'x\n' > "$files/platoon22.oob"
printf 'sword\r\nbow\r\naxe' > "$files/Weapon.pdt"
printf 'never read\r\n' > "$files/platoon23.oob"

expect_records() {  # WIDTH GAME: the record files of that game, byte for byte
  local width=$1
  cmp -s "$files/platoon00.obx" <(pad "$width" 'first line'; pad "$width" second) ||
    fail "$2: platoon00.obx differs: $(od -c "$files/platoon00.obx" | head -2)"
  cmp -s "$files/platoon22.obx" <(pad "$width" $'x\n') || fail "$2: platoon22.obx differs"
  cmp -s "$files/weapon.pdx" <(pad "$width" sword; pad "$width" bow; pad "$width" axe) ||
    fail "$2: weapon.pdx differs"
  [[ ! -e $files/platoon23.obx ]] || fail "$2: platoon23.oob was read"
}

marrowby_pid=
start_marrowby() {  # [FOLDER]: the window on the folder (..\files), from another folder
  local folder=${1:-'..\files'}
  (cd "$work/elsewhere" && exec "$wine" "$marrowby" "$folder") > "$work/marrowby.log" 2>&1 &
  marrowby_pid=$!
  end_at_exit "$marrowby_pid"
  window=$(find_window "^$title\$" 30) || fail "no window: $(cat "$work/marrowby.log")"
  wait_until 10 eval 'description=$(describe); [[ $(field window 2) == SkarnveldFileCoder ]]' ||
    fail "the probe does not see the window"
  timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus within 10 s"
  sleep 0.3
}

close_marrowby() {  # Alt+F4, as a user closes it
  xdotool key alt+F4
  local status=0
  timeout 5 tail --pid="$marrowby_pid" -f /dev/null || fail "the window did not close within 5 s"
  wait "$marrowby_pid" || status=$?
  ((status == 0)) || fail "marrowby ended with status $status"
}

# Each control where the twips put it at the window's DPI, the heading
# centred over Command2, the focus on Command1.
check_layout() {
  description=$(describe)
  dpi=$(field window 4)
  [[ $dpi == "$1" ]] || fail "the window's DPI is $dpi, not $1: $description"
  local expected
  expected="$(px 2745) $(px 1695) $(px 4815) $(px 2370)"
  [[ "$(field window 6) $(field window 7) $(field window 8) $(field window 9)" == "$expected" ]] ||
    fail "client area at $dpi DPI: $description"
  local name left top width height
  while read -r name left top width height; do
    expected="$(px "$left") $(px "$top") $(px "$width") $(px "$height")"
    [[ "$(field "$name" 5) $(field "$name" 6) $(field "$name" 7) $(field "$name" 8)" == "$expected" ]] ||
      fail "$name is not at $expected at $dpi DPI: $description"
  done <<'EOF'
Command1 240 840 1215 495
Command2 1800 840 1215 495
Command3 3360 840 1215 495
Text1 240 1920 4335 285
EOF
  local centre=$(($(field Label1 5) + $(field Label1 7) / 2))
  ((centre >= $(px 2407) - 1 && centre <= $(px 2407) + 1)) || fail "Label1 is not centred: $description"
  [[ $(field Label1 5) -ge 0 && $(field Label1 9) == Code ]] || fail "Label1: $description"
  [[ $(field window 11) == Command1 ]] || fail "the focus starts on $(field window 11), not Command1"
}

press_and_check() {  # WIDTH GAME KEYS...: keys sent, records and summary checked
  local width=$1 game=$2
  shift 2
  rm -f "$files"/*.obx "$files"/*.pdx
  "$@"
  wait_until 15 text_is "  6 lines coded for $game" ||
    fail "$game: Text1 shows '$(status_text)' after $*"
  expect_records "$width" "$game"
}
click_twips() {  # LEFT TOP: a click on that point of the client area
  description=$(describe)
  xdotool mousemove $(($(field window 6) + $(px "$1"))) $(($(field window 7) + $(px "$2"))) click 1
}
focus_is() { description=$(describe); [[ $(field window 11) == "$1" ]]; }

dpi=96
start_marrowby
check_layout 96
[[ $(status_text) == "" ]] || fail "Text1 is not empty at the start"

# What a screen reader hears (Microsoft Active Accessibility): the buttons by
# their captions, the status box as "Status", an editable text. (Wine gives
# buttons the role of a plain client area, so their roles are not checked,
# and keeps no descriptions: its IAccPropServices is a stub.)
accessible=$("$wine" "$probe" --accessible "$title" 2> /dev/null | tr -d '\r')
for expected in 'Command1 * Morvale 2' 'Command2 * Quendric' 'Command3 * Jessamar' 'Text1 text Status'; do
  grep -qx "${expected/\* /[^ ]* }|.*" <<< "$accessible" ||
    fail "no accessible '$expected' in: $accessible"
done
import -window root "$out/marrowby-windows-start-96dpi.png"

# The keyboard: Return on Command1, Tab and Space on Command2, Tab and
# Enter (the keypad's) on Command3; Shift+Tab goes back; Text1 comes after
# Command3.
press_and_check 392 'Morvale 2' xdotool key Return
xdotool key Tab
wait_until 5 focus_is Command2 || fail "Tab moved the focus to $(field window 11), not Command2"
press_and_check 380 Quendric xdotool key space
xdotool key Tab
wait_until 5 focus_is Command3 || fail "Tab moved the focus to $(field window 11)"
press_and_check 427 Jessamar xdotool key KP_Enter
xdotool key Tab
wait_until 5 focus_is Text1 || fail "Tab after Command3 moved the focus to $(field window 11)"
xdotool key shift+Tab
wait_until 5 focus_is Command3 || fail "Shift+Tab moved the focus to $(field window 11)"

# The pointer: a cross-hair over the window's own surface, the usual one over
# each control.
while read -r part left top expected; do
  description=$(describe)
  xdotool mousemove $(($(field window 6) + $(px "$left"))) $(($(field window 7) + $(px "$top")))
  wait_until 3 eval '[[ $("$x_cursor") == "$expected" ]]' ||
    fail "the pointer over $part is '$("$x_cursor")', not '$expected'"
done <<'EOF'
surface 1600 1500 cross
Label1 2400 300 left_ptr
Command1 800 1100 left_ptr
Command3 3900 1100 left_ptr
Text1 2400 2060 xterm
EOF

# Ctrl+O opens the system's folder chooser; Escape leaves the folder as it was.
xdotool key ctrl+o
chooser=$(find_window '^Folder to code$' 20) || fail "Ctrl+O opened no folder chooser"
import -window root "$out/marrowby-windows-folder-chooser.png"
timeout 10 xdotool windowfocus --sync "$chooser" || true
xdotool key Escape
wait_until 10 eval '[[ -z $(xdotool search --onlyvisible --name "^Folder to code\$" 2> /dev/null) ]]' ||
  fail "Escape left the folder chooser open"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus after the chooser"
sleep 0.3

# The mouse, on each game's button.
press_and_check 392 'Morvale 2' click_twips $((240 + 1215 / 2)) $((840 + 495 / 2))
press_and_check 427 Jessamar click_twips $((3360 + 1215 / 2)) $((840 + 495 / 2))
press_and_check 380 Quendric click_twips $((1800 + 1215 / 2)) $((840 + 495 / 2))
import -window root "$out/marrowby-windows-96dpi.png"

# A long run: the buttons are disabled while it goes on, and enabled again
# with the summary. A million empty lines make a record file of 382 MB.
head -c 1000000 /dev/zero | tr '\0' '\r' > "$files/platoon01.oob"
watch_buttons() {  # the buttons' changes, as window_probe --watch sees them
  "$wine" "$probe" --watch 60 "$title" > "$work/buttons" 2> /dev/null &
  watch_pid=$!
  end_at_exit "$watch_pid"
  wait_until 10 grep -q '^enabled' "$work/buttons" || fail "window_probe --watch saw no buttons"
}
watch_buttons
click_twips $((1800 + 1215 / 2)) $((840 + 495 / 2))
wait_until 60 grep -q '^enabled   1000006 lines coded for Quendric$' "$work/buttons" ||
  fail "the long run: $(cat "$work/buttons")"
grep -q '^disabled   6 lines' "$work/buttons" ||
  fail "the buttons were not disabled during the run: $(cat "$work/buttons")"
end_job "$watch_pid"
[[ $(stat -c %s "$files/platoon01.obx") == $((1000000 * 382)) ]] ||
  fail "platoon01.obx is not a million Quendric records: $(stat -c %s "$files/platoon01.obx")"

# Alt+F4 in the middle of a run: the records finished stay, the file under
# way keeps its old content, and nothing else is left in the folder. Ten
# million lines would take seconds; the close comes long before.
head -c 10000000 /dev/zero | tr '\0' '\r' > "$files/platoon01.oob"
printf 'old records\r\n' > "$files/platoon01.obx"
printf 'old weapons\r\n' > "$files/weapon.pdx"
rm -f "$files/platoon00.obx"
before=$(cd "$files" && ls -A | sort)
watch_buttons
click_twips $((1800 + 1215 / 2)) $((840 + 495 / 2))
sleep 0.2
close_marrowby
grep -q '^disabled' "$work/buttons" || fail "no run to close: $(cat "$work/buttons")"
! tail -n +2 "$work/buttons" | grep -q '^enabled' ||
  fail "the run ended before Alt+F4 came: $(cat "$work/buttons")"
cmp -s "$files/platoon01.obx" <(printf 'old records\r\n') ||
  fail "Alt+F4: platoon01.obx changed: $(head -c 40 "$files/platoon01.obx" | od -c | head -2)"
cmp -s "$files/weapon.pdx" <(printf 'old weapons\r\n') || fail "Alt+F4: weapon.pdx coded after the close"
[[ $(cd "$files" && ls -A | sort) == "$(printf '%s\nplatoon00.obx' "$before" | sort)" ]] ||
  fail "Alt+F4 left: $(ls -A "$files")"
rm "$files/platoon01.oob" "$files/platoon01.obx"
echo "PASS: 96 DPI: places, names, pointers, focus order, keyboard and mouse on each button, Ctrl+O, a long run, Alt+F4 mid-run"

# At 144 and 192 DPI (Wine's LogPixels) every place follows the DPI.
set_dpi() {
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
}
at_exit set_dpi 96
for dpi in 144 192; do
  set_dpi "$dpi"
  start_marrowby
  check_layout "$dpi"
  import -window root "$out/marrowby-windows-start-${dpi}dpi.png"
  press_and_check 427 Jessamar click_twips $((3360 + 1215 / 2)) $((840 + 495 / 2))
  import -window root "$out/marrowby-windows-${dpi}dpi.png"
  close_marrowby
  echo "PASS: $dpi DPI: places and a click"
done
set_dpi 96
dpi=96

# A folder name too long for Text1: the hint loses its middle, and the
# tooltip over Text1 holds the whole of it. A short one has no tooltip.
long_name='a folder with a name far too long/for the status box/of the window'
mkdir -p "$work/$long_name"
printf 'long\r\n' > "$work/$long_name/Weapon.pdt"
tooltip() {  # the text of the tooltip shown over Text1, after a while
  xdotool mousemove $(($(field window 6) + $(px 2400))) $(($(field window 7) + $(px 1000)))
  sleep 0.2
  xdotool mousemove $(($(field window 6) + $(px 2400))) $(($(field window 7) + $(px 2060)))
  sleep 0.2
  xdotool mousemove $(($(field window 6) + $(px 2450))) $(($(field window 7) + $(px 2070)))
  wait_until 5 eval 'describe | grep -q "^popup tooltips_class32 visible "' || return 0
  describe | sed -n 's/^popup tooltips_class32 visible [-0-9]* [-0-9]* [0-9]* [0-9]* //p'
}
(cd "$work" && exec "$wine" "$marrowby" "$long_name") > "$work/marrowby.log" 2>&1 &
marrowby_pid=$!
end_at_exit "$marrowby_pid"
window=$(find_window "^$title\$" 30) || fail "no window for the long folder"
wait_until 10 eval 'description=$(describe); [[ $(field window 2) == SkarnveldFileCoder ]]' ||
  fail "the probe does not see the window"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus"
shown=$(tooltip)
expected="Folder: $("$wine" winepath -w "$work/$long_name" 2> /dev/null | tr -d '\r')"
[[ $shown == "$expected" ]] || fail "the tooltip over a long hint shows '$shown', not '$expected'"
import -window root "$out/marrowby-windows-tooltip.png"
close_marrowby
start_marrowby
[[ -z $(tooltip) ]] || fail "a hint that fits has a tooltip: $(tooltip)"
close_marrowby
echo "PASS: the tooltip over a long hint, none over a short one"

# A file given to marrowby.exe, as Explorer gives one dropped on its icon:
# the folder that holds it is the one a press codes, and the hint names the
# file; a folder that holds none of the source files says so in its hint.
# (The whole hint is read in the tooltip of one too long for Text1.)
printf 'not a source\r\n' > "$work/$long_name/items dätä.dat"
start_marrowby "$("$wine" winepath -w "$work/$long_name/items dätä.dat" 2> /dev/null | tr -d '\r')"
shown=$(tooltip)
expected="Folder of items dätä.dat: $("$wine" winepath -w "$work/$long_name" 2> /dev/null | tr -d '\r')"
[[ $shown == "$expected" ]] || fail "a file given: the hint is '$shown', not '$expected'"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus"
xdotool key Return
wait_until 10 text_is "  1 lines coded for Morvale 2" || fail "a file given: Text1 shows '$(status_text)'"
cmp -s "$work/$long_name/weapon.pdx" <(pad 392 long) || fail "a file given: its folder was not coded"
close_marrowby
rm "$work/$long_name/weapon.pdx" "$work/$long_name/Weapon.pdt"
start_marrowby "$("$wine" winepath -w "$work/$long_name" 2> /dev/null | tr -d '\r')"
shown=$(tooltip)
expected="Folder without source files: $("$wine" winepath -w "$work/$long_name" 2> /dev/null | tr -d '\r')"
[[ $shown == "$expected" ]] || fail "a folder without sources: the hint is '$shown', not '$expected'"
close_marrowby
rm "$work/$long_name/items dätä.dat"
echo "PASS: a file given codes its folder, and the hint names it; a folder without sources says so"

# A folder dropped on the window (XDND, as from a file manager) is the one a
# press codes.
dropped="$work/déposé 日本"
mkdir "$dropped"
printf 'dropped\r\n' > "$dropped/platoon05.oob"
start_marrowby
"$xdnd_drop" "$window" $(($(field window 6) + $(px 2400))) $(($(field window 7) + $(px 1600))) \
  "$dropped" || fail "the window did not take a dropped folder"
timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus after the drop"
sleep 0.3
xdotool key Return
wait_until 10 text_is "  1 lines coded for Morvale 2" || fail "after the drop Text1 shows '$(status_text)'"
cmp -s "$dropped/platoon05.obx" <(pad 392 dropped) || fail "the dropped folder was not coded"
[[ ! -e $files/platoon05.obx ]] || fail "the folder from the command line was coded after the drop"
close_marrowby
echo "PASS: a dropped folder is the one coded"

# A folder named on the command line with characters outside ASCII (and
# outside the ANSI code page).
named="$work/données José 日本"
mkdir "$named"
printf 'named\r\n' > "$named/platoon07.oob"
start_marrowby '..\données José 日本'
xdotool key Return
wait_until 10 text_is "  1 lines coded for Morvale 2" || fail "the named folder: Text1 shows '$(status_text)'"
cmp -s "$named/platoon07.obx" <(pad 392 named) || fail "the folder named outside ASCII was not coded"
close_marrowby
echo "PASS: a folder named outside ASCII on the command line is the one coded"

# A folder that is not one: a message box, and exit status 2 once it is
# dismissed.
(cd "$work/elsewhere" && exec "$wine" "$marrowby" 'no such folder') > "$work/wrong.log" 2>&1 &
wrong_pid=$!
end_at_exit "$wrong_pid"
box=$(find_window "^$title\$" 30) || fail "no message box for a wrong folder"
timeout 10 xdotool windowfocus --sync "$box" || true
sleep 0.3
import -window root "$out/marrowby-windows-wrong-folder.png"
xdotool key Return
status=0
timeout 10 tail --pid="$wrong_pid" -f /dev/null || fail "the message box did not go on Return"
wait "$wrong_pid" || status=$?
((status == 2)) || fail "a wrong folder ended with status $status, not 2"
echo "PASS: a wrong folder: message box, status 2"

# --code prints to the console it was started from.
rm -f "$files"/*.obx "$files"/*.pdx
status=0
shown=$(cd "$work/elsewhere" && "$wine" "$marrowby" --code morvale2 '..\files' 2> "$work/code.err") ||
  status=$?
((status == 0)) || fail "--code ended with status $status: $(cat "$work/code.err")"
[[ $shown == "  6 lines coded for Morvale 2"$'\r'* || $shown == "  6 lines coded for Morvale 2" ]] ||
  fail "--code printed '$shown'"
expect_records 392 'Morvale 2 (--code)'
status=0
"$wine" "$marrowby" --code nothing > /dev/null 2> "$work/code.err" || status=$?
((status == 2)) || fail "--code with no such game ended with status $status"
grep -q '^marrowby: no such game: nothing' "$work/code.err" ||
  fail "--code with no such game said: $(cat "$work/code.err")"
echo "PASS: --code on the console; screenshots in $out"

# --code on a folder whose name is as long as the file system under Wine
# takes (255 bytes: Wine keeps its names there in UTF-8), of ASCII or of
# characters of two, three and four bytes: its record files made, then
# replaced, and nothing left beside them.
for character in a é 漢 😀; do
  long=$(python3 -c 'import sys
c = sys.argv[1]
name = c * (255 // len(c.encode()))
print(name + "y" * (255 - len(name.encode())))' "$character")
  mkdir "$work/$long"
  cp "$files/platoon00.oob" "$files/Weapon.pdt" "$work/$long/"
  for step in made replaced; do
    status=0
    shown=$(cd "$work" && "$wine" "$marrowby" --code 1 "$long" 2> "$work/code.err") || status=$?
    ((status == 0)) || fail "--code, a longest folder name of $character, $step: status $status: $(cat "$work/code.err")"
    [[ ${shown%$'\r'} == "  5 lines coded for Quendric" ]] ||
      fail "--code, a longest folder name of $character, $step: printed '$shown'"
    cmp -s "$work/$long/platoon00.obx" <(pad 380 'first line'; pad 380 second) &&
      cmp -s "$work/$long/weapon.pdx" <(pad 380 sword; pad 380 bow; pad 380 axe) ||
      fail "--code, a longest folder name of $character, $step: the record files differ"
    [[ $(ls -A "$work/$long" | wc -l) == 4 ]] ||
      fail "--code, a longest folder name of $character, $step: the folder holds $(ls -A "$work/$long")"
    printf 'old records\r\n' | tee "$work/$long/platoon00.obx" > "$work/$long/weapon.pdx"
  done
  rm -r "$work/${long:?}"
done
echo "PASS: --code on folders of the longest names"

# The console twin, as a cmd script runs it: "marrowby" finds marrowby.com
# (PATHEXT puts .COM first), which waits; %ERRORLEVEL% right after it is
# the run's status, and its output comes before the script's next line. The
# folder comes through the environment, as a batch file's own bytes are
# read in the console's code page.
console=${marrowby%.exe}.com
[[ -f $console ]] || fail "no console twin beside $marrowby"
# In two ANSI code pages: 1252 (C.UTF-8) and 1251 (ru_RU.UTF-8).
for locale in C.UTF-8 ru_RU.UTF-8; do
  rm -f "$files"/*.obx "$files"/*.pdx "$named"/*.obx
  printf 'old\r\n' > "$named/platoon08.obx"
  printf 'old\r\n' > "$named/platoon08.oob"
  chmod a-w "$named/platoon08.obx"
  printf '%s\r\n' '@echo off' "set PATH=$("$wine" winepath -w "$(dirname "$console")" 2> /dev/null | tr -d '\r');%PATH%" \
    'marrowby --code morvale2 ..\files' 'echo status %ERRORLEVEL%' \
    'marrowby --code 1 "%NAMED%"' 'echo status %ERRORLEVEL%' \
    'marrowby --code nothing 2>nul' 'echo status %ERRORLEVEL%' \
    'marrowby --code 2 "no such folder" 2>nul' 'echo status %ERRORLEVEL%' > "$work/elsewhere/code.cmd"
  # cmd /c ends with the last status the script saw, which is 2 here.
  shown=$(cd "$work/elsewhere" && LC_ALL=$locale NAMED='..\données José 日本' timeout 60 "$wine" cmd /c code.cmd 2>&1 | tr -d '\r') ||
    true
  chmod u+w "$named/platoon08.obx"
  expected="  6 lines coded for Morvale 2
status 0
  1 lines coded for Quendric; could not write platoon08.obx"
  [[ $shown == "$expected ("*")
status 1
status 2
status 2" ]] || fail "$locale: the console twin from cmd showed: $shown"
  expect_records 392 'Morvale 2 (marrowby.com)'
  cmp -s "$named/platoon07.obx" <(pad 380 named) || fail "marrowby.com did not code the folder named outside ASCII"
done
# --help and --version on the console, without a window; the help names
# --version, the README.txt beside the program and no man page, and no
# option of a toolkit the Win32 window does not have.
status=0
"$wine" "$console" --help > "$work/help.out" 2>&1 || status=$?
((status == 0)) && grep -q '0xC000013A' "$work/help.out" && grep -q -- '--version' "$work/help.out" &&
  grep -q 'README.txt, beside marrowby.exe' "$work/help.out" && ! grep -q 'man marrowby' "$work/help.out" &&
  ! grep -q -- '-platform' "$work/help.out" || fail "marrowby.com --help: $status $(cat "$work/help.out")"
status=0
"$wine" "$console" --version > "$work/version.out" 2>&1 || status=$?
[[ $status == 0 && $(tr -d '\r' < "$work/version.out") == "marrowby 1.0.0" ]] ||
  fail "marrowby.com --version: $status $(cat "$work/version.out")"
# The window program itself, started with its output redirected (as a
# script captures it), writes its version there and ends: no window waits.
status=0
timeout 30 "$wine" "$marrowby" --version > "$work/version.out" 2> "$work/version.err" || status=$?
[[ $status == 0 && $(tr -d '\r' < "$work/version.out") == "marrowby 1.0.0" && ! -s $work/version.err ]] ||
  fail "marrowby.exe --version: $status $(cat "$work/version.out" "$work/version.err")"
status=0
"$wine" "$console" -style fusion > "$work/style.out" 2>&1 || status=$?
[[ $status == 2 && $(tr -d '\r' < "$work/style.out") == "marrowby: unknown option -style (usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER])" ]] ||
  fail "marrowby.com -style fusion: $status $(cat "$work/style.out")"
echo "PASS: marrowby.com from a cmd script, in code pages 1252 and 1251: statuses 0, 1, 2 and 2 in %ERRORLEVEL%, each after its output; --help, --version and a refused toolkit option on the console; marrowby.exe --version"
