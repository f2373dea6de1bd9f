#!/usr/bin/env bash
# tessolin --help and the man page tell the same: the same options, the
# same exit statuses, the same games; and the help points to the manual.
# Usage: tessolin_help_test.sh TESSOLIN MAN_PAGE
set -euo pipefail
help=$("$1" --help)
manual=$(MANWIDTH=200 man -l "$2" 2> /dev/null | col -b)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

options_in() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
[[ $(options_in <<< "$help") == $(options_in <<< "$manual") ]] ||
  fail "options: help has $(options_in <<< "$help" | xargs), the manual $(options_in <<< "$manual" | xargs)"

# The statuses the manual lists under EXIT STATUS, and those the help names.
manual_statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<< "$manual" | grep -oE '^ +[0-9] ' | xargs || true)
help_statuses=$(grep -oE '\b[0-9]\b when|\b[0-9]\b for' <<< "$help" | grep -oE '^[0-9]' | xargs || true)
[[ $manual_statuses == "$help_statuses" ]] ||
  fail "exit statuses: help has '$help_statuses', the manual '$manual_statuses'"

for text in "$help" "$manual"; do
  grep -qF "128" <<< "$text" || fail "a status of 128 plus the signal is not in both"
done
for game in "1 Quendric" "2 Morvale II" "3 Jessamar"; do
  grep -qF "$game" <<< "$help" || fail "the help does not name game $game"
done
# The ways to run it, as the help's usage lines and the manual's synopsis
# give them, and the batch example, word for word.
help_usage=$(sed -n 's/^\(Usage\|   or\): //p' <<< "$help")
manual_usage=$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<< "$manual" | sed -n 's/^ \{1,\}\(tessolin\)/\1/p')
[[ $(grep -c . <<< "$help_usage") -ge 3 && $help_usage == "$manual_usage" ]] ||
  fail "usage: help has '$help_usage', the manual's synopsis '$manual_usage'"
loop() { grep -oE 'for f in .*done' | head -1; }
[[ -n $(loop <<< "$help") && $(loop <<< "$help") == $(loop <<< "$manual") ]] ||
  fail "batch example: help has '$(loop <<< "$help")', the manual '$(loop <<< "$manual")'"
for option in -e -d -g; do
  grep -qE -- "(^| )$option, --" <<< "$help" || fail "the help does not explain $option"
  grep -qE -- "(^| )$option, --" <<< "$manual" || fail "the manual does not explain $option"
done
grep -qF "man tessolin" <<< "$help" || fail "the help does not point to the manual"
grep -qF "Tab" <<< "$manual" || fail "the manual says nothing of Tab"
((failures == 0)) && echo "help and manual agree"
exit $((failures > 0))
