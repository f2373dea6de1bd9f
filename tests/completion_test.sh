#!/usr/bin/env bash
# The bash completion of both programs, each file loaded in a bash of its
# own (as the bash-completion package loads it, nothing else defined) and
# asked for completions as bash asks on Tab: the words of the line in
# COMP_WORDS, bash's way of splitting them at "=" included, the last one the
# word being completed. Given the built marrowby, the toolkit's options as
# its --help lists them from the program's own table are held against the
# completion's: each one that takes a value, and only those, has its next
# word taken as the value.
# Usage: completion_test.sh COMPLETION_DIR [MARROWBY]
set -uo pipefail
dir=$(cd "$1" && pwd)
marrowby=${2:+$(realpath "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export LC_ALL=C
touch plain.dat 'plain two.dat' secret.enc -- -x.dat
mkdir data docs && touch data/a.dat
failures=0

# The completions of PROGRAM for the words WORD..., sorted, joined by "|".
ask() {
  bash --norc --noprofile -c '
    dir=$1 program=$2
    shift 2
    source "$dir/$program" || exit 3
    registered=$(complete -p "$program") || exit 4
    function=${registered#*-F }
    function=${function%% *}
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"
  ' _ "$dir" "$@"
}

expect() {
  local want=$1 got
  shift
  got=$(ask "$@")
  [[ $got == "$want" ]] || { echo "FAIL: $* gives '$got', not '$want'" >&2; failures=$((failures + 1)); }
}

files='-x.dat|data|docs|plain two.dat|plain.dat|secret.enc'
games='1|2|3|jessamar|morvale2|quendric'
games_auto='1|2|3|auto|jessamar|morvale2|quendric'  # Tessolin's, but after -e

expect '-x.dat|data|docs|edit|plain two.dat|plain.dat|secret.enc' tessolin ''
expect 'edit' tessolin ed
expect '--|--decrypt|--encrypt|--force|--game|--help|--identify|--version|-d|-e|-g' tessolin -
expect '--encrypt' tessolin --e
expect '--identify' tessolin --i
expect '--' tessolin --identify -
expect "$files" tessolin --identify ''
expect "$files" tessolin --identify plain.dat secret.enc data/a.dat ''
expect '-x.dat' tessolin --identify -- -
expect '--|--decrypt|--encrypt|--game|-d|-e|-g' tessolin --force -
expect '--' tessolin -d --force -g auto -
expect "$games_auto" tessolin -d -g ''
expect 'auto' tessolin --game A
expect 'auto' tessolin -d --game = a
# Only what is still missing; --help and --version only first.
expect '--|--force|--game|-g' tessolin -e -
expect '--|--decrypt|--encrypt|--force|-d|-e' tessolin -g2 -
expect '--|--force' tessolin -d --game jessamar -
expect "$games" tessolin -e -g ''
expect 'morvale2' tessolin -e -g M
expect 'jessamar' tessolin -d --game JE
# "--game=" as bash splits it: the "=" is the word while nothing follows it.
expect "$games_auto" tessolin -d --game =
expect 'jessamar' tessolin -d --game = j
expect '--|--force' tessolin -d --game = 2 -
expect 'plain two.dat|plain.dat' tessolin -e -g 1 pl
expect 'plain two.dat|plain.dat' tessolin -e -g 1 "'pl"
expect 'plain two.dat' tessolin -e -g 1 'plain\ t'
expect 'data|docs' tessolin -e -g 1 d
expect 'data/a.dat' tessolin -e -g 1 data/
expect "$files" tessolin -e -g 1 plain.dat ''
expect "$files" tessolin plain.dat -e -g 1 ''
expect '' tessolin -e -g 1 plain.dat out.dat ''
expect '-x.dat' tessolin -e -g 1 -- -
expect '' tessolin -e -g 1 -- a b ''
# edit: its -g (auto too), --force and one file, never -e or -d.
expect '--|--force|--game|-g' tessolin edit -
expect "$games_auto" tessolin edit -g ''
expect 'jessamar' tessolin edit --game = j
expect 'auto' tessolin edit items.dat -g a
expect '--|--force' tessolin edit -g 2 -
expect '--' tessolin edit -g 2 --force -
expect 'plain two.dat|plain.dat' tessolin edit -g 2 pl
expect "$files" tessolin edit ''
expect '' tessolin edit -g 2 plain.dat ''
expect '-x.dat' tessolin edit -g 2 -- -
# "edit" is the command only as the first word.
expect "$files" tessolin -e -g 1 ''

expect '--|--code|--help|--version|-h' marrowby -
expect "$games" marrowby --code ''
expect 'quendric' marrowby --code Q
expect "$games" marrowby --code =
expect 'morvale2' marrowby --code = m
expect 'data|docs' marrowby --code 2 ''
expect 'data|docs' marrowby --code = 2 d
expect 'data|docs' marrowby ''
expect '--|--help|--version|-h' marrowby --code 1 -
expect '' marrowby data ''
# The toolkit's options and their values are no folder.
expect 'data|docs' marrowby -style fusion ''
expect 'data|docs' marrowby --platform xcb -reverse d
expect 'data|docs' marrowby -style = fusion ''
expect '' marrowby -style ''
expect '' marrowby -style fusion data ''

if [[ -n $marrowby ]]; then
  # " -style VALUE," and " -reverse," as the help lists the toolkit's
  # options, after the line that introduces them and before the next line
  # that does not start with a space.
  listed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$marrowby" --help |
    sed -n "/toolkit's own options/,/^[^ ]/p" | sed 1d | grep '^ ' | tr ',.' '\n\n' | sed 's/^ *//' |
    grep -- '^-')
  [[ -n $listed ]] || { echo "FAIL: marrowby --help lists no toolkit options" >&2; failures=$((failures + 1)); }
  with_value=$(grep -E ' VALUE$|=VALUE$' <<< "$listed" | sed -E 's/[ =]VALUE$//' | sort | xargs)
  in_completion=$(bash --norc --noprofile -c 'source "$1" && echo $_marrowby_toolkit_values' _ "$dir/marrowby" |
    tr ' ' '\n' | sort | xargs)
  [[ $with_value == "$in_completion" ]] ||
    { echo "FAIL: the options with a value: the program has '$with_value', the completion '$in_completion'" >&2
      failures=$((failures + 1)); }
  while read -r option; do
    name=${option%% *}
    name=${name%%=*}
    if [[ $option == *' VALUE' ]]; then
      # Its value is the toolkit's; after the value, a folder.
      expect '' marrowby "$name" ''
      expect '' marrowby "-$name" ''
      expect 'data|docs' marrowby "$name" value ''
    else
      expect 'data|docs' marrowby "$name" ''
      expect '' marrowby "$name" data ''
    fi
  done <<< "$listed"
fi

((failures == 0)) && echo "completions as expected"
exit $((failures > 0))
