#!/usr/bin/env bash
# Starts the built marrowby on a real X server with the folder to code named
# on its command line, from another folder; presses Return on the focused
# button (Morvale 2), then the Quendric button as a user does, and checks the
# record files in that folder and the summary in Text1.
# Usage: marrowby_e2e.sh MARROWBY BUILD_DIR
set -euo pipefail
marrowby=$(realpath "$1")
out=$2
source "$(dirname "$0")/xvfb.sh"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }

# An X server of the test's own, on a display number that it picks.
xvfb_start "$work"

mkdir "$work/files"
cd "$work/files"
printf 'first line\r\nsecond\r\n' > platoon00.oob
printf 'x\n' > platoon22.oob
printf 'sword\r\nbow\r\naxe' > Weapon.pdt
printf 'never read\r\n' > platoon23.oob

# Started from another folder, with the folder to code relative to it.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && exec "$marrowby" ../files > "$work/marrowby.log" 2>&1) &
marrowby_pid=$!
end_at_exit $marrowby_pid
window=$(xvfb_window '^Skarnveld File Coder$')
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT

# The window hands the desktop its icon, at the sizes a panel or switcher
# asks for.
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
for size in 16 32 48 64 128; do
  [[ $icons == *"Icon ($size x $size)"* ]] || fail "no ${size}px window icon, only: $icons"
done

# Return on the focused button, Command1, codes for Morvale 2. (No window
# manager gives the window the focus here: the test does.)
timeout 10 xdotool windowfocus --sync "$window" || fail "the window took no focus within 10 s"
sleep 0.3
import -window root "$out/marrowby-e2e-start.png"  # the hint, Command1's focus frame
xdotool key Return
wait_until 10 test -f weapon.pdx || fail "Return made no weapon.pdx within 10 s"
sleep 0.5
[[ $(stat -c %s weapon.pdx 2>/dev/null) == $((3 * 394)) ]] ||
  fail "Return made no Morvale 2 records: $(ls -l)"
[[ $(stat -c %s platoon00.obx) == $((2 * 394)) ]] || fail "platoon00.obx is not Morvale 2's"
[[ -z $(ls "$work/elsewhere") ]] || fail "records written to the current folder: $(ls "$work/elsewhere")"
rm weapon.pdx

# Twips to pixels at the X server's 96 DPI: 15 twips a pixel.
click_at() { xdotool mousemove $((X + $1 / 15)) $((Y + $2 / 15)) click 1; }
click_at $((1800 + 1215 / 2)) $((840 + 495 / 2))  # Command2, Quendric

wait_until 10 test -f weapon.pdx || fail "no weapon.pdx within 10 s"
sleep 0.5

expect_file() {
  local name=$1 expected=$2
  [[ -f $name ]] || fail "$name missing"
  cmp -s "$name" <(printf '%b' "$expected") || fail "$name differs: $(od -c "$name" | head -3)"
}
pad() { printf '%-380s\\r\\n' "$1"; }
expect_file platoon00.obx "$(pad 'first line')$(pad second)"
expect_file platoon22.obx "$(pad $'x\n')"
expect_file weapon.pdx "$(pad sword)$(pad bow)$(pad axe)"
[[ ! -e platoon23.obx ]] || fail "platoon23.oob was read"

import -window root "$out/marrowby-e2e.png"

# Read the summary as a user would: select Text1's content and copy it.
click_at $((240 + 4335 / 2)) $((1920 + 285 / 2))
xdotool key ctrl+a ctrl+c
sleep 0.3
shown=$(timeout 5 xclip -o -selection clipboard)
[[ $shown == "  6 lines coded for Quendric" ]] || fail "Text1 shows '$shown'"
echo "PASS: record files and summary '$shown'; screenshot $out/marrowby-e2e.png"
