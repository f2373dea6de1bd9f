#!/usr/bin/env bash
# tessolin --help and the man page tell the same: the same options, the
# same exit statuses, the same games, the messages as the program prints
# them; and the help points to the manual.
# Usage: tessolin_help_test.sh TESSOLIN MAN_PAGE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/help_and_manual.sh"
help_and_manual "$1" "$2"

check_long_options
check_statuses
for text in "$help" "$manual"; do
  grep -qF "128" <<< "$text" || fail "a status of 128 plus the signal is not in both"
done
for game in "1 Quendric" "2 Morvale II" "3 Jessamar"; do
  grep -qF "$game" <<< "$help" || fail "the help does not name game $game"
done
# The ways to run it, as the help's usage lines and the manual's synopsis
# give them, and the batch example, word for word.
check_usage
loop() { grep -oE 'for f in .*done' | head -1; }
[[ -n $(loop <<< "$help") && $(loop <<< "$help") == $(loop <<< "$manual") ]] ||
  fail "batch example: help has '$(loop <<< "$help")', the manual '$(loop <<< "$manual")'"
for option in -e -d -g; do
  grep -qE -- "(^| )$option, --" <<< "$help" || fail "the help does not explain $option"
  grep -qE -- "(^| )$option, --" <<< "$manual" || fail "the manual does not explain $option"
done
grep -qF "man tessolin" <<< "$help" || fail "the help does not point to the manual"
grep -qF "Tab" <<< "$manual" || fail "the manual says nothing of Tab"

# Every message of a wrong command line, as printed.
check_message 2 "'-x'" "'argument'" -x
check_message 2 "'more.dat'" "'argument'" -e -g 1 in.dat out.dat more.dat
check_message 2 "" "" in.dat
check_message 2 "" "" -e in.dat
check_message 2 "" "" -e -d -g 1
check_message 2 "" "" -e in.dat -g
check_message 2 "'4'" "'game'" -e -g 4
check_message 2 "'tetris'" "'game'" -d --game=tetris
check_message 2 "" "" edit -g 2
check_message 2 "" "" edit -g 2 -
check_message 2 "" "" edit --force items.dat
check_message 2 "" "" edit -g auto --force items.dat
check_message 2 "'-e'" "'argument'" edit -e -g 1 items.dat
# edit's own usage: status 0, its forms those of the synopsis, its text
# that of the general help.
edit_help=$("$program" edit --help) || fail "tessolin edit --help: status $?"
for form in "tessolin edit [-g GAME [--force]] FILE" "tessolin edit --resume [--force] [FOLDER]"; do
  grep -qxF -- "$form" <<< "$(sed -n 's/^\([Uu]sage\|   or\): //p' <<< "$edit_help")" ||
    fail "tessolin edit --help does not give the form '$form'"
done
grep -qF "$(sed -n '/^edit deciphers/,/^edit says/p' <<< "$edit_help")" <<< "$help" ||
  fail "tessolin edit --help says what --help does not"
# Some of edit's own, with an editor that saves nothing, in a folder of the
# test's own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir run
mkfifo fifo
printf 'line\n' | "$program" -e -g 2 - items.dat
export EDITOR=true XDG_RUNTIME_DIR=$work/run
check_message 0 "'items.dat'" "'file'" edit -g 2 items.dat
check_message 0 "'new.dat'" "'file'" edit -g 2 new.dat
check_message 1 "'fifo'" "'file'" edit -g 2 fifo
# Without -g, the game of a file too short to tell, and of none.
check_message 1 "'items.dat'" "'name'" edit items.dat
check_message 1 "'new.dat'" "'file'" edit new.dat

checks_done "help and manual agree"
