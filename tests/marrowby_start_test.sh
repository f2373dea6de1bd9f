#!/usr/bin/env bash
# Starts the built marrowby as a user would with a wrong command line or no
# display, and checks the exit status and the one line on standard error:
# no window, no abort. Usage: marrowby_start_test.sh MARROWBY
set -euo pipefail
marrowby=$(realpath "$1")
tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)  # before the cd below
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cwd/data" && printf 'x' > "$work/cwd/file.txt"
cd "$work/cwd"
failures=0

# expect STATUS STDERR [env ...] -- [args ...]: runs the program with only
# the given display variables, none by default.
expect() {
  local status=$1 message=$2; shift 2
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  local actual=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work" "${env[@]}" \
    timeout 20 "$marrowby" "$@" > "$work/out" 2> "$work/err" < /dev/null || actual=$?
  if [[ $actual != "$status" || $(cat "$work/err") != "$message" ]]; then
    echo "FAIL: marrowby $*: status $actual (expected $status), stderr:"
    sed 's/^/    /' "$work/err"
    echo "  expected: $message"
    failures=$((failures + 1))
  fi
}

usage='usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER]'
# The whole command line is judged before any display is opened, whatever
# it holds: these need none.
expect 2 "marrowby: no such folder: missing" -- missing
expect 2 "marrowby: no such folder: $work/missing" -- "$work/missing"
expect 2 "marrowby: not a folder: file.txt" -- file.txt
expect 2 "marrowby: one folder at most ($usage)" -- data .
expect 2 "marrowby: no such folder: missing" DISPLAY=:99 -- missing
expect 2 "marrowby: no such folder: /nonexistent" -- -- /nonexistent
expect 2 "marrowby: unknown option --bogus ($usage)" -- /nonexistent --bogus
expect 2 "marrowby: unknown option --bogus ($usage)" -- --bogus
expect 2 "marrowby: unknown option -x ($usage)" DISPLAY=:99 -- -x
# The toolkit's options are taken with their values, in each form it takes.
expect 2 "marrowby: no such folder: /nonexistent" -- -style fusion /nonexistent
expect 2 "marrowby: no such folder: missing" -- -platform offscreen missing
expect 2 "marrowby: no such folder: missing" -- --style=fusion -reverse --platform xcb missing
expect 2 "marrowby: unknown option -x ($usage)" -- -platform offscreen -x
expect 2 "marrowby: -platform needs a value" -- data -platform
expect 2 "marrowby: unknown option -platform=xcb ($usage)" -- -platform=xcb data
# ... for the window alone.
expect 2 "marrowby: unknown option -style ($usage)" -- --code 1 -style fusion
expect 2 "marrowby: unknown option -platform ($usage)" -- -platform offscreen --code=2 data
# One the platform in use does not take is refused once it has started.
expect 2 "marrowby: unknown option -display ($usage)" -- -platform offscreen -display :99 data

for help in --help -h; do
  expect 0 "" -- $help
  grep -qxF "$usage" "$work/out" || { echo "FAIL: $help printed $(cat "$work/out")"; failures=$((failures + 1)); }
done
expect 0 "" -- -style fusion --version
[[ $(cat "$work/out") == "marrowby 1.0.0" ]] || { echo "FAIL: --version printed $(cat "$work/out")"; failures=$((failures + 1)); }
for option in --help --version; do
  actual=0
  "$marrowby" $option > /dev/full 2> "$work/err" || actual=$?
  what=$([[ $option == --help ]] && echo "cannot write the usage" || echo "write error")
  if [[ $actual != 1 || $(cat "$work/err") != "marrowby: $what: No space left on device" ]]; then
    echo "FAIL: $option on a full disk: status $actual, stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  fi
done

# No display, or one that cannot be opened: a plain message, status 1.
expect 1 "marrowby: cannot open a display: could not connect to display (DISPLAY is not set)" -- data
expect 1 "marrowby: cannot open a display: could not connect to display :99" DISPLAY=:99 --
expect 1 "marrowby: cannot open a display: could not connect to display :99" DISPLAY=:99 -- -style fusion data
expect 1 "marrowby: cannot open a display: could not connect to display :99" -- -display :99 -reverse

# A folder behind one the user may not enter, as an unprivileged user (root
# enters every folder).
source "$tests/unprivileged.sh"
if ((!unprivileged_is_caller)) && "${as_unprivileged[@]}" true 2> /dev/null; then
  chmod 755 "$work"
  mkdir -p "$work/locked/data" && chmod 700 "$work/locked"
  # A copy the user can reach: the build folder may lie behind a private one.
  install -m 755 "$marrowby" "$work/marrowby"
  actual=0
  (cd / && "${as_unprivileged[@]}" env -u DISPLAY \
    timeout 20 "$work/marrowby" "$work/locked/data") 2> "$work/err" || actual=$?
  if [[ $actual != 2 || $(cat "$work/err") != "marrowby: cannot reach $work/locked/data: Permission denied" ]]; then
    echo "FAIL: a folder behind a locked one: status $actual, stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  fi
else
  echo "SKIP: no unprivileged user to try a locked folder with"
fi

if ((failures)); then echo "$failures start-up case(s) failed"; exit 1; fi
echo "PASS: wrong folders, options and missing displays end with a plain message"
