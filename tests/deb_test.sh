#!/usr/bin/env bash
# Builds the .deb, checks it with lintian, installs it on this machine, checks
# the installed files, runs both programs from the PATH (Tessolin through a
# piped dialogue, Marrowby under Xvfb) and removes the package again. Needs
# root. Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/xvfb.sh"
work=$(mktemp -d)
package=skarnveld-tools
at_exit 'rm -rf "$work"'
remove_package() {
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq "$package" > /dev/null 2>&1 || true
  fi
}
at_exit remove_package
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$work/package" > "$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work/package/"*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "Qt is not among the dependencies"
[[ $(dpkg-deb --field "$deb" Recommends) == qt6-wayland ]] || fail "the package does not recommend qt6-wayland"

# lintian: no error and no warning; informational tags are shown and pass.
lintian --fail-on error,warning --display-info "$deb" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
sed 's/^/lintian: /' "$work/lintian.log"

contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
# Also what the menu and the icon theme need, and the Debian documentation.
for path in usr/bin/tessolin usr/bin/marrowby \
            usr/share/man/man1/tessolin.1.gz usr/share/man/man1/marrowby.1.gz \
            usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz \
            usr/share/applications/marrowby.desktop \
            usr/share/metainfo/invalid.skarnveld.marrowby.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/marrowby.svg \
            usr/share/bash-completion/completions/tessolin \
            usr/share/bash-completion/completions/marrowby; do
  grep -qx "./$path" <<< "$contents" || fail "the package lacks /$path"
done

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
[[ $(command -v tessolin) == /usr/bin/tessolin ]] || fail "tessolin is not on the PATH"
[[ $(command -v marrowby) == /usr/bin/marrowby ]] || fail "marrowby is not on the PATH"
man -w tessolin > /dev/null && man -w marrowby > /dev/null || fail "man pages not found"

# The menu entry as the desktop reads it: its name, program and icon, and
# every icon size in the theme.
entry=/usr/share/applications/marrowby.desktop
grep -qx 'Name=Skarnveld File Coder' "$entry" || fail "$entry has no name"
grep -qx 'Exec=marrowby %f' "$entry" || fail "$entry starts no marrowby"
grep -qx 'Icon=marrowby' "$entry" || fail "$entry names no icon"
[[ -s /usr/share/metainfo/invalid.skarnveld.marrowby.metainfo.xml ]] || fail "no metainfo"
for size in 16 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/marrowby.png
  [[ -s $icon ]] || fail "$icon missing"
done
[[ -s /usr/share/icons/hicolor/scalable/apps/marrowby.svg ]] || fail "the scalable icon is missing"
gunzip -t /usr/share/doc/$package/changelog.Debian.gz || fail "changelog.Debian.gz is not gzip"

cd "$work"
printf 'abc\r\n' > plain.dat
printf 'plain.dat\nsecret.dat\n1\n1\n' | tessolin > /dev/null
[[ $(cat secret.dat) == $'def\r' ]] || fail "tessolin wrote $(od -c secret.dat)"
[[ $(tessolin -d -g quendric < secret.dat) == $'abc\r' ]] || fail "tessolin -d does not filter"
# The completion as bash-completion finds it: by the program's name.
for program in tessolin marrowby; do
  bash --norc -c "source /usr/share/bash-completion/completions/$program && complete -p $program" \
    > /dev/null || fail "no bash completion for $program"
done

xvfb_start "$work" 800x600x24
mkdir files && cd files && printf 'sword\r\n' > Weapon.pdt
marrowby > /dev/null 2>&1 &
marrowby_pid=$!
end_at_exit $marrowby_pid
window=$(xvfb_window '^Skarnveld File Coder$')
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 2407 / 15)) $((Y + 1087 / 15)) click 1
wait_until 10 test -f weapon.pdx || fail "marrowby wrote no record file within 10 s"
[[ $(stat -c %s weapon.pdx) == 382 ]] || fail "marrowby wrote no Quendric record"
cd "$work"

apt-get remove -y -qq "$package" > /dev/null 2>&1 || fail "apt-get remove"
for path in /usr/bin/tessolin /usr/bin/marrowby /usr/share/man/man1/tessolin.1.gz \
            /usr/share/man/man1/marrowby.1.gz "$entry" \
            /usr/share/icons/hicolor/scalable/apps/marrowby.svg \
            /usr/share/bash-completion/completions/tessolin; do
  [[ ! -e $path ]] || fail "$path left after removal"
done
echo "PASS: the .deb is lintian-clean, recommends qt6-wayland, installs with the bash completion, both programs run from the PATH, and it removes cleanly"
