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
            usr/share/applications/marrowby.desktop usr/share/applications/tessolin-edit.desktop \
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
# Tessolin's Open With entry, as installed, and what a file manager runs
# from it: tessolin edit FILE in a terminal. The command is taken from the
# entry itself, %f made the file.
edit_entry=/usr/share/applications/tessolin-edit.desktop
desktop-file-validate "$edit_entry" || fail "$edit_entry is not valid"
grep -qx 'Terminal=true' "$edit_entry" && grep -qx 'NoDisplay=true' "$edit_entry" ||
  fail "$edit_entry is not a terminal's entry in no menu"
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
# The entry's command on a file (an editor that saves a line more): the
# edit is put back, enciphered for the game the file was found to be.
printf '%s\r\n' 'The second battalion holds the ridge north of the river crossing.' \
  'Its three companies keep one platoon each in reserve behind the farm.' \
  'Supply comes by the road from the depot, two hours away by truck.' \
  'When the bridge falls, the reserve moves to the ford at first light.' |
  tessolin -e -g morvale2 - notes.dat
command=$(sed -n 's/^Exec=//p' "$edit_entry")
printf '#!/bin/sh\nprintf "Brigade 4\\r\\n" >> "$1"\n' > editor.sh
chmod +x editor.sh
EDITOR=$work/editor.sh XDG_RUNTIME_DIR=$work ${command/\%f/notes.dat} < /dev/null > /dev/null ||
  fail "'$command' on notes.dat failed"
[[ $(tessolin -d -g morvale2 notes.dat | tail -1) == $'Brigade 4\r' ]] || fail "the entry's edit is not in notes.dat"
# tessolin FILE alone is a wrong command line here, which names edit.
status=0
tessolin notes.dat 2> lone.err || status=$?
[[ $status == 2 && $(cat lone.err) == *'(to edit FILE: tessolin edit FILE)'* ]] ||
  fail "tessolin FILE: status $status, $(cat lone.err)"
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
            /usr/share/man/man1/marrowby.1.gz "$entry" "$edit_entry" \
            /usr/share/icons/hicolor/scalable/apps/marrowby.svg \
            /usr/share/bash-completion/completions/tessolin; do
  [[ ! -e $path ]] || fail "$path left after removal"
done
echo "PASS: the .deb is lintian-clean, recommends qt6-wayland, installs with the bash completion and Tessolin's Open With entry, both programs run from the PATH, and it removes cleanly"
