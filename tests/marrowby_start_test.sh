#!/usr/bin/env bash
# Starts the built marrowby as a user would with a wrong command line or no
# display, and checks the exit status and the one line on standard error:
# no window, no abort. Usage: marrowby_start_test.sh MARROWBY
set -euo pipefail
marrowby=$(realpath "$1")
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
# The folder is checked before any display is opened: these need none.
expect 2 "marrowby: no such folder: missing" -- missing
expect 2 "marrowby: no such folder: $work/missing" -- "$work/missing"
expect 2 "marrowby: not a folder: file.txt" -- file.txt
expect 2 "marrowby: one folder at most ($usage)" -- data .
expect 2 "marrowby: no such folder: missing" DISPLAY=:99 -- missing
# Options may be Qt's own: they are looked at once Qt has taken its own.
expect 2 "marrowby: no such folder: missing" -- -platform offscreen missing
expect 2 "marrowby: unknown option -x ($usage)" -- -platform offscreen -x
expect 0 "" -- --help
grep -qxF "$usage" "$work/out" || { echo "FAIL: --help printed $(cat "$work/out")"; failures=$((failures + 1)); }
actual=0
"$marrowby" --help > /dev/full 2> "$work/err" || actual=$?
if [[ $actual != 1 || $(cat "$work/err") != "marrowby: cannot write the usage: No space left on device" ]]; then
  echo "FAIL: --help on a full disk: status $actual, stderr: $(cat "$work/err")"
  failures=$((failures + 1))
fi

# No display, or one that cannot be opened: a plain message, status 1.
expect 1 "marrowby: cannot open a display: could not connect to display (DISPLAY is not set)" -- data
expect 1 "marrowby: cannot open a display: could not connect to display :99" DISPLAY=:99 --
expect 1 "marrowby: cannot open a display: could not connect to display :99" DISPLAY=:99 -- -x

# A folder behind one the user may not enter, as an unprivileged user (root
# enters every folder).
source "$(dirname "${BASH_SOURCE[0]}")/unprivileged.sh"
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
