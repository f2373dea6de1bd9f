#!/usr/bin/env bash
# marrowby --help and the man page tell the same: the same options, the
# window toolkit's among them, the same exit statuses, the same ways to run
# it, the messages of a wrong command line as printed; and the help points
# to the manual. None of it needs a display.
# Usage: marrowby_help_test.sh MARROWBY MAN_PAGE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/help_and_manual.sh"
help_and_manual "$1" "$2"

check_long_options
# The options with one dash: -h and the toolkit's, which the manual lists
# under OPTIONS.
short_options() { grep -oE -- '(^|[ (,])-[a-z]+' | grep -oE -- '-[a-z]+' | sort -u | xargs; }
in_help=$(short_options <<< "$help")
in_manual=$(manual_section OPTIONS | short_options)
[[ $in_help == "$in_manual" ]] || fail "one-dash options: help has $in_help, the manual $in_manual"
for option in -h -platform -style; do
  grep -qw -- "$option" <<< "$in_help" || fail "the help does not name $option"
done
check_statuses
check_usage
grep -qF "man marrowby" <<< "$help" || fail "the help does not point to the manual"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'x' > "$work/file"
check_message 2 "$work/missing" FOLDER "$work/missing"
check_message 2 "$work/file" FOLDER "$work/file"
check_message 2 "" "" "$work" "$work"
check_message 2 "--bogus" OPTION --bogus
check_message 2 "-style" OPTION --code 1 -style fusion "$work"
check_message 2 "-platform" OPTION "$work" -platform
check_message 2 "" "" --code
check_message 2 "tetris" GAME --code tetris
mkdir "$work/empty"
check_message 1 "'$work/empty'" "'FOLDER'" --code 1 "$work/empty"

checks_done "help and manual agree"
