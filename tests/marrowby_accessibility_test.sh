#!/usr/bin/env bash
# Starts the built marrowby on a real X server with an accessibility bus, as
# a screen reader meets it: reads every control's role, name and description
# from the bus, presses Morvale 2 through it and reads the summary back.
# Usage: marrowby_accessibility_test.sh MARROWBY
set -euo pipefail
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || -z ${MARROWBY_OWN_BUS:-} ]]; then
  # A session bus of the test's own; the accessibility bus starts on it. Both
  # keep their files under the home folder (~/.cache/at-spi, ~/.cache/dconf):
  # a home of the test's own too, so that another copy of the suite may run
  # beside it.
  home=$(mktemp -d)
  status=0
  env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" \
    MARROWBY_OWN_BUS=1 timeout 90 dbus-run-session -- bash "$0" "$@" || status=$?
  rm -rf "$home"
  exit "$status"
fi
marrowby=$(realpath "$1")
probe=$(dirname "$(realpath "$0")")/atspi_probe.py
python=/usr/bin/python3  # the system's, which has pyatspi
source "$(dirname "$(realpath "$0")")/xvfb.sh"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }

xvfb_start "$work"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

mkdir "$work/files"
printf 'sword\r\nbow\r\n' > "$work/files/Weapon.pdt"
"$marrowby" "$work/files" > "$work/marrowby.log" 2>&1 &
marrowby_pid=$!
end_at_exit $marrowby_pid

"$python" "$probe" marrowby list > "$work/controls" 2> "$work/probe.log" ||
  fail "reading the bus: $(cat "$work/probe.log")"
writes() { echo "Writes the $1 record files, $2 characters a record, from the source files in the folder shown in the status box"; }
expected="filler|Skarnveld File Coder|
label|Code files for|
push button|Code files for Morvale 2|$(writes 'Morvale 2' 392)
push button|Code files for Quendric|$(writes Quendric 380)
push button|Code files for Jessamar|$(writes Jessamar 427)
text|Status|The records coded so far, then the summary; while empty, the folder a press codes"
actual=$(grep -v '^application|' "$work/controls")
[[ $actual == "$expected" ]] || fail "the bus shows:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"

"$python" "$probe" marrowby press "Code files for Morvale 2" Status "  2 lines coded for Morvale 2" \
  > "$work/pressed" 2> "$work/probe.log" || fail "pressing through the bus: $(cat "$work/probe.log")"
[[ $(stat -c %s "$work/files/weapon.pdx") == $((2 * 394)) ]] || fail "no Morvale 2 records"
echo "PASS: on the accessibility bus:"
sed 's/^/  /' "$work/controls"
sed 's/^/  /' "$work/pressed"
