#!/usr/bin/env bash
# The Windows installer under Wine, silently, for every user (into the
# default folder) and for the user alone (into a folder given with /D whose
# name has spaces, "&" and parentheses): the files where they belong, the
# Start-menu entries (their targets, arguments and working folder, read
# through the shell's IShellLink by shortcut.exe, and Tessolin started
# through its shortcut's own command line), the uninstaller under
# Add/Remove Programs, the installed marrowby.com coding a folder with
# --code; then the same installer again over it, which finds the folder of
# the first, and the uninstaller, silently, and nothing left. Then its
# pages, taken with the keyboard, the window opened from the last. Also the
# zip's contents, and each program's icon, version information and
# long-path manifest (read with icoutils' wrestool and icotool).
# Usage: windows_installer_test.sh WINE INSTALLER ZIP SHORTCUT_EXE
# WINEPREFIX names the Wine prefix, its server running.
set -euo pipefail
wine=$1
installer=$(realpath "$2")
zip=$(realpath "$3")
shortcut=$(realpath "$4")
source "$(dirname "$0")/xvfb.sh"  # at_exit, wait_until
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }

# A folder of Windows as Wine keeps it on this system.
unix_path() { "$wine" winepath -u "$1" 2> /dev/null | tr -d '\r'; }
known_folder() { unix_path "$("$wine" cmd /c echo "%$1%" 2> /dev/null | tr -d '\r')"; }

version_number=$(basename "$installer" | sed 's/^skarnveld-tools-\(.*\)-setup.exe$/\1/')
installed=(tessolin.exe marrowby.exe marrowby.com README.txt LICENSE.txt uninstall.exe)
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\SkarnveldTools'

printf 'first line\r\nsecond\r\n' > "$work/platoon00.oob"
printf 'sword\r\n' > "$work/Weapon.pdt"
folder=$("$wine" winepath -w "$work" 2> /dev/null | tr -d '\r')
profile=$(known_folder USERPROFILE)
windows_name() { "$wine" winepath -w "$1" 2> /dev/null | tr -d '\r'; }

# Runs the installer through cmd, from a script: NSIS reads /D= only
# unquoted and last, which Wine's own quoting of an argument with spaces
# would spoil. ARGUMENTS are the script's words, cmd's escapes included.
install() {
  printf '@"%s" %s\r\n@exit %%ERRORLEVEL%%\r\n' "$(windows_name "$installer")" "$1" > "$work/install.cmd"
  timeout 60 "$wine" cmd /c "$(windows_name "$work/install.cmd")" > "$work/install.log" 2>&1
}

# MODE, the folder of programs (or the folder given with /D), the Start
# menu's folder, the registry root; split at '|'.
while IFS='|' read -r mode programs menu root; do
  given=
  if [[ $programs == 'C:\'* ]]; then
    given=$programs
    dir=$(unix_path "$given")
  else
    dir="$(known_folder "$programs")/Skarnveld tools"
    [[ $programs == LOCALAPPDATA ]] && dir="$(known_folder "$programs")/Programs/Skarnveld tools"
  fi
  menu_dir="$(known_folder "$menu")/Microsoft/Windows/Start Menu/Programs/Skarnveld tools"
  [[ ! -e $dir && ! -e $menu_dir ]] || fail "$mode: left by an earlier run: $dir or $menu_dir"

  status=0
  install "/S /$mode${given:+ /D=${given//&/^\&}}" || status=$?
  ((status == 0)) || fail "$mode: the installer ended with status $status: $(cat "$work/install.log")"
  for file in "${installed[@]}"; do
    [[ -f $dir/$file ]] || fail "$mode: no $file in $dir: $(ls "$dir" 2>&1)"
  done
  for program in 'marrowby Skarnveld File Coder' 'tessolin Tessolin data file cipher'; do
    exe=$dir/${program%% *}.exe
    wrestool -x -t14 "$exe" > "$work/icon.ico" 2> /dev/null || fail "$mode: no icon in $exe"
    sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
    [[ $sizes == "16 20 24 32 40 48 64 128 256 " ]] || fail "$mode: $exe has icons of $sizes"
    version=$(wrestool -x --raw -t16 "$exe" | tr -d '\0')
    [[ $version == *"FileDescription${program#* }"* && $version == *"ProductVersion$version_number"* ]] ||
      fail "$mode: the version information of $exe: $(tr -c '[:print:]' ' ' <<< "$version")"
  done
  for exe in "$dir/marrowby.exe" "$dir/marrowby.com" "$dir/tessolin.exe"; do
    wrestool -x --raw -t24 "$exe" 2> /dev/null | tr -d '\0' | grep -q '<longPathAware[^>]*>true<' ||
      fail "$mode: $exe does not declare itself long-path aware"
  done
  cmp -s "$dir/LICENSE.txt" <(sed 's/$/\r/' "$(dirname "$0")/../LICENSE") ||
    fail "$mode: LICENSE.txt is not the licence with Windows line ends"
  for entry in 'Skarnveld File Coder' Tessolin; do
    [[ -f $menu_dir/$entry.lnk ]] || fail "$mode: no Start-menu entry '$entry' in $menu_dir"
  done
  # Target, working folder and arguments of each: both start in the profile
  # folder of whoever starts them, whoever installed them.
  installed_at=$(windows_name "$dir")
  read_shortcut() { "$wine" "$shortcut" "$(windows_name "$menu_dir/$1.lnk")" 2> /dev/null | tr -d '\r'; }
  shown=$(read_shortcut 'Skarnveld File Coder')
  [[ $shown == "$installed_at\\marrowby.exe"$'\n%USERPROFILE%' ]] ||
    fail "$mode: the window's shortcut: $shown"
  shown=$(read_shortcut Tessolin)
  [[ $shown == 'C:\windows\system32\cmd.exe'$'\n%USERPROFILE%\n'"/k \"\"$installed_at\\tessolin.exe\"\"" ]] ||
    fail "$mode: Tessolin's shortcut: $shown"
  # Tessolin through its shortcut's own command line (cmd /k, which ends at
  # the end of its input), on a file of the profile folder.
  printf 'abc\n' > "$profile/shortcut-plain.dat"
  rm -f "$profile/shortcut-out.dat"
  shown=$(printf 'shortcut-plain.dat\nshortcut-out.dat\n1\n1\n' |
    timeout 30 "$wine" "$shortcut" --start "$(windows_name "$menu_dir/Tessolin.lnk")" 2>&1 | tr -d '\r') ||
    fail "$mode: Tessolin's shortcut failed: $shown"
  [[ $shown == *'Your file has been processed.'* ]] || fail "$mode: Tessolin's shortcut showed: $shown"
  cmp -s "$profile/shortcut-out.dat" <(printf 'def\r\n') ||
    fail "$mode: Tessolin's shortcut wrote no shortcut-out.dat in the profile folder: $shown"
  rm -f "$profile/shortcut-plain.dat" "$profile/shortcut-out.dat"
  "$wine" reg query "$root\\$key" /v UninstallString > "$work/reg.log" 2>&1 ||
    fail "$mode: no uninstaller under Add/Remove Programs in $root"
  grep -q "uninstall.exe\" /$mode" "$work/reg.log" || fail "$mode: the uninstaller: $(cat "$work/reg.log")"

  rm -f "$work"/*.obx "$work"/*.pdx
  shown=$("$wine" "$dir/marrowby.com" --code jessamar "$folder" 2>&1 | tr -d '\r') ||
    fail "$mode: the installed marrowby.com --code failed: $shown"
  [[ $shown == "  3 lines coded for Jessamar" ]] || fail "$mode: --code printed '$shown'"
  cmp -s "$work/weapon.pdx" <(printf '%-427s\r\n' sword) || fail "$mode: weapon.pdx differs"

  # Installed again over itself, without /D: the same folder, found in the
  # registry, and nothing else anywhere.
  before=$(cd "$dir" && ls -A | sort)
  status=0
  install "/S /$mode" || status=$?
  ((status == 0)) || fail "$mode: the installer over the last ended with status $status: $(cat "$work/install.log")"
  [[ $(cd "$dir" && ls -A | sort) == "$before" ]] || fail "$mode: installed over the last: $(ls -A "$dir")"
  if [[ -n $given ]]; then
    default_dir="$(known_folder LOCALAPPDATA)/Programs/Skarnveld tools"
    [[ ! -e $default_dir ]] || fail "$mode: installed over the last into $default_dir, not $given"
  fi

  # The uninstaller runs from a copy of itself and returns at once: wait
  # for the copy to finish.
  "$wine" "$dir/uninstall.exe" /S "/$mode" > "$work/uninstall.log" 2>&1 ||
    fail "$mode: the uninstaller failed: $(cat "$work/uninstall.log")"
  wait_until 30 test ! -e "$dir" || fail "$mode: uninstalled, $dir still holds: $(ls -A "$dir")"
  wait_until 10 test ! -e "$menu_dir" || fail "$mode: the Start-menu folder is left: $(ls -A "$menu_dir")"
  ! "$wine" reg query "$root\\$key" > /dev/null 2>&1 || fail "$mode: the registry key is left in $root"
  echo "PASS: $mode: installed${given:+ into $given}, shortcuts started, coded with --code, installed over, uninstalled without a trace"
done <<'EOF'
AllUsers|ProgramW6432|ProgramData|HKLM
CurrentUser|C:\Games (mods) & more\Skarnveld|APPDATA|HKCU
EOF

# The installer's own pages, for every user, taken with the keyboard as a
# user takes them: the last page's "Open the Skarnveld File Coder" starts
# the window, through the desktop's shell (explorer.exe), so that it has the
# rights of the user logged on and not the installer's elevated ones (which
# Wine does not have: here the window's coming is what can be seen). Needs
# the X server of the run (DISPLAY).
if [[ -n ${DISPLAY:-} ]]; then
  dir="$(known_folder ProgramW6432)/Skarnveld tools"
  "$wine" "$installer" /AllUsers > "$work/pages.log" 2>&1 &
  pages_pid=$!
  end_at_exit "$pages_pid"
  press() {  # KEY on the installer's window
    local window
    window=$(xdotool search --onlyvisible --name '^Skarnveld tools .* Setup *$' 2> /dev/null | head -1) || true
    [[ -n $window ]] || return 1
    timeout 10 xdotool windowfocus --sync "$window" 2> /dev/null || return 1
    xdotool key "$1"
  }
  wait_until 30 press Return || fail "the installer's licence page did not come"  # I Agree
  sleep 1
  press Return || fail "no page for whom to install"  # Next: for anyone, as /AllUsers chose
  sleep 1
  press Return || fail "no page for the folder"       # Install
  wait_until 60 test -f "$dir/uninstall.exe" || fail "the installer's pages installed nothing in $dir"
  sleep 2
  press Return || fail "no last page"                 # Finish, the window to be opened ticked
  wait_until 30 eval '[[ -n $(xdotool search --onlyvisible --name "^Skarnveld File Coder\$" 2> /dev/null) ]]' ||
    fail "the last page's choice opened no window: $(cat "$work/pages.log")"
  timeout 10 tail --pid="$pages_pid" -f /dev/null || fail "the installer did not end with its last page"
  # Alt+F4, as a user closes it; the program ends with its window.
  window=$(xdotool search --onlyvisible --name '^Skarnveld File Coder$' 2> /dev/null | head -1)
  timeout 10 xdotool windowfocus --sync "$window" || fail "the window opened by the installer took no focus"
  xdotool key alt+F4
  wait_until 10 eval '[[ -z $(xdotool search --onlyvisible --name "^Skarnveld File Coder\$" 2> /dev/null) ]]' ||
    fail "the window opened by the installer did not close"
  sleep 1
  "$wine" "$dir/uninstall.exe" /S /AllUsers > "$work/uninstall.log" 2>&1 ||
    fail "after the pages, the uninstaller failed: $(cat "$work/uninstall.log")"
  wait_until 30 test ! -e "$dir" || fail "after the pages, $dir still holds: $(ls -A "$dir")"
  echo "PASS: the installer's pages for every user, and the window opened from the last one"
fi

listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
listing=${listing% }
[[ $listing == "LICENSE.txt README.txt marrowby.com marrowby.exe tessolin.exe" ]] || fail "the zip holds: $listing"
echo "PASS: the zip holds $listing"
