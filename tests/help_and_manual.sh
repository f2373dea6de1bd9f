# Sourced by the tests that hold a program's --help against its man page.
#
#   help_and_manual PROGRAM MAN_PAGE  sets $help (what PROGRAM --help prints)
#                                     and $manual (the page as man shows it)
#   fail MESSAGE...                   counts a failure and says it
#   check_long_options                the same --options in both
#   check_statuses                    the statuses of EXIT STATUS in the
#                                     help's exit status, and back
#   check_usage                       the help's usage lines are the synopsis
#   check_message STATUS ACTUAL PLACEHOLDER ARG...
#                                     PROGRAM ARG... ends with STATUS and one
#                                     line on standard error, which the manual
#                                     shows with ACTUAL as PLACEHOLDER; a
#                                     "; usage: ..." after it is looked for on
#                                     its own, as the manual shows it once
#   checks_done TEXT                  says TEXT and ends 0, or ends 1

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

help_and_manual() {
  program=$(realpath "$1")
  name=$(basename "$program")
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help)
  manual=$(MANWIDTH=200 man -l "$2" 2> /dev/null | col -bx)
  # Words as the manual shows them, wherever its lines break.
  flat_manual=$(tr -s ' \t\n' '   ' <<< "$manual")
}

# The lines of one section of the manual, its heading left out.
manual_section() { sed -n "/^$1\$/,/^[A-Z]/p" <<< "$manual" | sed '1d;$d'; }

check_long_options() {
  local options_in='--[a-z][a-z-]*'
  local in_help in_manual
  in_help=$(grep -oE -- "$options_in" <<< "$help" | sort -u | xargs)
  in_manual=$(grep -oE -- "$options_in" <<< "$manual" | sort -u | xargs)
  [[ $in_help == "$in_manual" ]] || fail "options: help has $in_help, the manual $in_manual"
}

check_statuses() {
  # The tags of EXIT STATUS ("0", "129, 130, 143", "128 + signal number"),
  # which stand at the section's indent, before its text.
  local tags help_statuses status
  tags=$(manual_section 'EXIT STATUS' | grep -E '^ {7}[0-9]' | sed -E 's/^ +//; s/  .*//' |
    grep -oE '[0-9]+' | sort -un | xargs || true)
  # The help's exit status, to the end of its sentence.
  local said
  said=$(sed -n '/^Exit status/,/\.$/p' <<< "$help")
  [[ -n $tags && -n $said ]] || { fail "no exit statuses: manual '$tags', help '$said'"; return; }
  for status in $tags; do
    grep -qw "$status" <<< "$said" || fail "exit status $status is in the manual, not in the help"
  done
  # The statuses that start a clause of it ("0 when ...", "; 2 for ...").
  help_statuses=$(tr '\n' ' ' <<< "$said" | grep -oE '(: |, |; )[0-9]+ (when|for)\b' |
    grep -oE '[0-9]+' | xargs || true)
  for status in $help_statuses; do
    grep -qxF "$status" <<< "${tags// /$'\n'}" ||
      fail "exit status $status is in the help, not under EXIT STATUS"
  done
}

# Each form of the command line, one a line: the help's usage lines (one
# line may hold several, after " | NAME "), the manual's synopsis.
check_usage() {
  local help_usage manual_usage
  help_usage=$(sed -n 's/^\([Uu]sage\|   or\): //p' <<< "$help" | sed "s/ | $name /\\n$name /g")
  manual_usage=$(manual_section SYNOPSIS | sed -n "s/^ \\{1,\\}\\($name\\)/\\1/p")
  [[ $(grep -c . <<< "$help_usage") -ge 3 && $help_usage == "$manual_usage" ]] ||
    fail "usage: help has '$help_usage', the manual's synopsis '$manual_usage'"
}

check_message() {
  local status=$1 actual=$2 placeholder=$3
  shift 3
  local err got=0
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    timeout 20 "$program" "$@" 2>&1 > /dev/null < /dev/null) || got=$?
  if [[ $got != "$status" || $(grep -c . <<< "$err") != 1 ]]; then
    fail "$name $*: status $got (expected $status), standard error '$err'"
    return
  fi
  local shown=${err/"$actual"/$placeholder} usage=
  if [[ $shown == *"; usage: "* ]]; then
    usage="; ${shown#*; }"
    shown=${shown%%; usage: *}
  fi
  grep -qF -- "$shown" <<< "$flat_manual" || fail "the manual does not show '$shown' ($name $*)"
  [[ -z $usage ]] || grep -qF -- "$usage" <<< "$flat_manual" ||
    fail "the manual does not show '$usage' ($name $*)"
}

checks_done() {
  ((failures == 0)) || exit 1
  echo "$1"
}
