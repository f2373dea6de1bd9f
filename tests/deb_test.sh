#!/usr/bin/env bash
# Builds the .deb, installs it on this machine, runs both programs from the
# PATH (Tessolin through a piped dialogue, Marrowby under Xvfb) and removes
# the package again. Needs root. Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
package=skarnveld-tools
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq "$package" > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$work/package" > "$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work/package/"*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "Qt is not among the dependencies"
dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -E 'bin/|man1/'

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
[[ $(command -v tessolin) == /usr/bin/tessolin ]] || fail "tessolin is not on the PATH"
[[ $(command -v marrowby) == /usr/bin/marrowby ]] || fail "marrowby is not on the PATH"
man -w tessolin > /dev/null && man -w marrowby > /dev/null || fail "man pages not found"

cd "$work"
printf 'abc\r\n' > plain.dat
printf 'plain.dat\nsecret.dat\n1\n1\n' | tessolin > /dev/null
[[ $(cat secret.dat) == $'def\r' ]] || fail "tessolin wrote $(od -c secret.dat)"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
export XDG_RUNTIME_DIR=$work/runtime && mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir files && cd files && printf 'sword\r\n' > Weapon.pdt
marrowby > /dev/null 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Skarnveld File Coder$' | head -1)
[[ -n $window ]] || fail "marrowby showed no window"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 2407 / 15)) $((Y + 1087 / 15)) click 1
for _ in $(seq 50); do [[ -f weapon.pdx ]] && break; sleep 0.1; done
[[ $(stat -c %s weapon.pdx) == 382 ]] || fail "marrowby wrote no Quendric record"
cd "$work"

apt-get remove -y -qq "$package" > /dev/null 2>&1 || fail "apt-get remove"
[[ ! -e /usr/bin/tessolin && ! -e /usr/bin/marrowby ]] || fail "programs left after removal"
[[ ! -e /usr/share/man/man1/tessolin.1 && ! -e /usr/share/man/man1/marrowby.1 ]] ||
  fail "man pages left after removal"
echo "PASS: the .deb installs, both programs run from the PATH, and it removes cleanly"
