#!/usr/bin/env bash
# The Windows installer under Wine, silently, for every user (into a folder
# given with /D whose name has spaces and letters outside ASCII) and for the
# user alone (into one with spaces, "&" and parentheses): the files where
# they belong, README.txt the Windows guide made from README.md, the
# Start-menu entries (their targets, arguments and working folder, read
# through the shell's IShellLink by shortcut.exe, and Tessolin started
# through its shortcut's own command line), the user's guide among them,
# Send To's entry, Open with's registration under Applications, the folder
# in the PATH of the mode (a new cmd finds tessolin and marrowby), the
# uninstaller under Add/Remove Programs, the installed marrowby.com coding
# a folder with --code; then the same installer again over it, which finds
# the folder of the first, and the uninstaller, silently, and nothing left:
# the PATH value's key byte for byte as before. A PATH longer than 1,024
# characters is kept whole, and one that holds the folder already is left
# as it is. Then its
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
application='Software\Classes\Applications\tessolin.exe'
send_to_name='Tessolin - edit deciphered'
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# A key's file as reg export writes it (UTF-16), the same bytes for the
# same values; and one value of it, as UTF-8, by its name ("" for the
# default), with its type before it ("REG_SZ value").
export_key() { rm -f "$2"; "$wine" reg export "$1" "$(windows_name "$2")" /y > /dev/null 2>&1; }
reg_value() {  # KEY NAME
  export_key "$1" "$work/value.reg" || return 1
  python3 - "$work/value.reg" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-16").read().replace("\\\r\n  ", "").replace("\\\n  ", "")
want = "@" if sys.argv[2] == "" else '"' + sys.argv[2].replace("\\", "\\\\").replace('"', '\\"') + '"'
for line in text.splitlines():
    # Names are the same in any case.
    if not line.lower().startswith(want.lower() + "="):
        continue
    data = line[len(want) + 1:]
    if data.startswith('"'):
        print("REG_SZ " + re.sub(r'\\(.)', r'\1', data[1:-1]), end="")
    elif data.startswith("hex(2):"):
        raw = bytes(int(b, 16) for b in data[7:].split(",") if b)
        print("REG_EXPAND_SZ " + raw.decode("utf-16-le").rstrip("\0"), end="")
    else:
        print(data, end="")
    sys.exit(0)
sys.exit(1)
PY
}

printf 'first line\r\nsecond\r\n' > "$work/platoon00.oob"
printf 'sword\r\n' > "$work/Weapon.pdt"
folder=$("$wine" winepath -w "$work" 2> /dev/null | tr -d '\r')
profile=$(known_folder USERPROFILE)
windows_name() { "$wine" winepath -w "$1" 2> /dev/null | tr -d '\r'; }

# Runs the installer through cmd, from a script: NSIS reads /D= only
# unquoted and last, which Wine's own quoting of an argument with spaces
# would spoil. OPTIONS are the script's words; a FOLDER comes as /D= from
# the environment, expanded late (!GIVEN!), so that cmd reads none of its
# characters and the script's own bytes stay ASCII whatever the console's
# code page.
install() {  # OPTIONS [FOLDER]
  printf '@"%s" %s%s\r\n@exit %%ERRORLEVEL%%\r\n' "$(windows_name "$installer")" "$1" \
    "${2:+ /D=!GIVEN!}" > "$work/install.cmd"
  GIVEN=${2:-} timeout 60 "$wine" cmd /v:on /c "$(windows_name "$work/install.cmd")" > "$work/install.log" 2>&1
}
uninstall() {  # FOLDER MODE
  # The uninstaller runs from a copy of itself and returns at once: wait
  # for the copy to finish.
  "$wine" "$1/uninstall.exe" /S "/$2" > "$work/uninstall.log" 2>&1 ||
    fail "$2: the uninstaller failed: $(cat "$work/uninstall.log")"
  wait_until 30 test ! -e "$1" || fail "$2: uninstalled, $1 still holds: $(ls -A "$1")"
}
# A new cmd, started in another folder, on the PATH that the registry
# gives new programs.
on_path() {
  (cd "$work" && timeout 30 "$wine" cmd /c 'tessolin --version & marrowby --version' 2>&1 | tr -d '\r')
}
user_environment='HKCU\Environment'
machine_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
send_to=$(unix_path "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' SendTo | sed 's/^REG_SZ //')")
[[ -d $send_to ]] || fail "no Send To folder: '$send_to'"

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

  environment=$user_environment
  [[ $mode == AllUsers ]] && environment=$machine_environment
  export_key "$environment" "$work/environment-before.reg" || fail "$mode: cannot export $environment"
  path_before=$(reg_value "$environment" Path) || path_before=
  [[ $(on_path) != *'tessolin 1.0.0'* ]] || fail "$mode: tessolin is on PATH before the install"

  status=0
  install "/S /$mode" "$given" || status=$?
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
  for entry in 'Skarnveld File Coder' Tessolin "User's guide"; do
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
  shown=$(read_shortcut "User's guide")
  [[ $shown == "$installed_at\\README.txt"$'\n%USERPROFILE%' ]] || fail "$mode: the guide's shortcut: $shown"
  bash "$source_dir/tests/windows_readme_test.sh" "$source_dir" "$dir/README.txt" > /dev/null ||
    fail "$mode: the installed README.txt is not the Windows guide made from README.md"
  # Send To, the user's own in either mode: tessolin edit, the file after.
  [[ -f $send_to/$send_to_name.lnk ]] || fail "$mode: no '$send_to_name' in $send_to: $(ls -A "$send_to")"
  shown=$("$wine" "$shortcut" "$(windows_name "$send_to/$send_to_name.lnk")" 2> /dev/null | tr -d '\r')
  [[ $shown == "$installed_at\\tessolin.exe"$'\n%USERPROFILE%\nedit' ]] || fail "$mode: Send To's shortcut: $shown"
  # Open with: the friendly name and the command, in the mode's classes;
  # no file type of its own.
  shown=$(reg_value "$root\\$application" FriendlyAppName) || fail "$mode: no $root\\$application"
  [[ $shown == 'REG_SZ Tessolin (edit deciphered)' ]] || fail "$mode: FriendlyAppName: $shown"
  shown=$(reg_value "$root\\$application\\shell\\open\\command" '') || fail "$mode: no command for Open with"
  [[ $shown == "REG_SZ \"$installed_at\\tessolin.exe\" edit \"%1\"" ]] || fail "$mode: Open with's command: $shown"
  "$wine" reg query "$root\\$application" /s > "$work/reg.log" 2>&1 || fail "$mode: reg query $application failed"
  grep -qF 'Tessolin (edit deciphered)' "$work/reg.log" || fail "$mode: reg query shows: $(cat "$work/reg.log")"
  ! "$wine" reg query "$root\\Software\\Classes\\.dat" > /dev/null 2>&1 || fail "$mode: .dat is registered in $root"
  # PATH: the folder at the end of the mode's value, nothing else changed;
  # a new cmd finds both programs.
  shown=$(reg_value "$environment" Path) || fail "$mode: no PATH in $environment"
  if [[ -n $path_before ]]; then
    [[ $shown == "$path_before;$installed_at" ]] || fail "$mode: PATH was '$path_before', is '$shown'"
  else
    [[ $shown == "REG_EXPAND_SZ $installed_at" ]] || fail "$mode: PATH is '$shown'"
  fi
  path_installed=$shown
  shown=$(on_path)
  [[ $shown == $'tessolin 1.0.0\nmarrowby 1.0.0' ]] || fail "$mode: a new cmd: $shown"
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
  [[ $(reg_value "$environment" Path) == "$path_installed" ]] ||
    fail "$mode: installed over the last, PATH is $(reg_value "$environment" Path)"
  [[ $(cd "$dir" && ls -A | sort) == "$before" ]] || fail "$mode: installed over the last: $(ls -A "$dir")"
  if [[ -n $given ]]; then
    default_dir="$(known_folder LOCALAPPDATA)/Programs/Skarnveld tools"
    [[ $mode == AllUsers ]] && default_dir="$(known_folder ProgramW6432)/Skarnveld tools"
    [[ ! -e $default_dir ]] || fail "$mode: installed over the last into $default_dir, not $given"
  fi

  uninstall "$dir" "$mode"
  wait_until 10 test ! -e "$menu_dir" || fail "$mode: the Start-menu folder is left: $(ls -A "$menu_dir")"
  ! "$wine" reg query "$root\\$key" > /dev/null 2>&1 || fail "$mode: the registry key is left in $root"
  ! "$wine" reg query "$root\\$application" > /dev/null 2>&1 || fail "$mode: Open with's key is left in $root"
  [[ ! -e $send_to/$send_to_name.lnk ]] || fail "$mode: Send To's entry is left"
  export_key "$environment" "$work/environment-after.reg"
  cmp -s "$work/environment-before.reg" "$work/environment-after.reg" ||
    fail "$mode: $environment differs after the uninstall: $(reg_value "$environment" Path)"
  [[ $(on_path) != *'tessolin 1.0.0'* ]] || fail "$mode: tessolin is on PATH after the uninstall"
  echo "PASS: $mode: installed${given:+ into $given}, on PATH, in Open with and Send To, shortcuts started, coded with --code, installed over, uninstalled without a trace"
done <<'EOF'
AllUsers|C:\Spiele Dätä\Skarnveld tools|ProgramData|HKLM
CurrentUser|C:\Games (mods) & more\Skarnveld|APPDATA|HKCU
EOF

# A user's PATH longer than NSIS's strings (1,024 characters), of the type
# that keeps variables unexpanded, with names outside ASCII and ending in a
# ";": the folder goes after the last entry, before that ";", and the rest
# stays byte for byte, as it does when the uninstaller takes it out. (Wine
# itself cuts such a value when it makes a new program's environment, so
# the programs are looked for on the short PATH above, not here.) Then a
# PATH that holds the folder already, in other letters: it is not added
# again, and the uninstaller leaves it there.
dir="$(known_folder LOCALAPPDATA)/Programs/Skarnveld tools"
installed_at=$(windows_name "$dir")
long=$(python3 -c 'print(";".join("C:\\Werkzeuge Dätä\\Pfad %03d" % i for i in range(70)))')
for case in long present; do
  if [[ $case == long ]]; then
    value="$long;%USERPROFILE%\\bin;"
    expected="$long;%USERPROFILE%\\bin;$installed_at;"
  else
    value="C:\\Tools;${installed_at^^};D:\\Bin"
    expected=$value
  fi
  "$wine" reg add "$user_environment" /v Path /t REG_EXPAND_SZ /d "$value" /f > /dev/null 2>&1 ||
    fail "$case: reg add of PATH failed"
  [[ $(reg_value "$user_environment" Path) == "REG_EXPAND_SZ $value" ]] || fail "$case: PATH not set"
  export_key "$user_environment" "$work/environment-before.reg"
  status=0
  install "/S /CurrentUser" || status=$?
  ((status == 0)) || fail "$case: the installer ended with status $status: $(cat "$work/install.log")"
  shown=$(reg_value "$user_environment" Path)
  [[ $shown == "REG_EXPAND_SZ $expected" ]] || fail "$case PATH (${#value} characters) is now: $shown"
  uninstall "$dir" CurrentUser
  export_key "$user_environment" "$work/environment-after.reg"
  cmp -s "$work/environment-before.reg" "$work/environment-after.reg" ||
    fail "$case PATH differs after the uninstall: $(reg_value "$user_environment" Path)"
  "$wine" reg delete "$user_environment" /v Path /f > /dev/null 2>&1
done
echo "PASS: a PATH of ${#long} characters kept whole, the folder added and taken out; one holding it already left as it was"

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
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip" README.txt)
bash "$source_dir/tests/windows_readme_test.sh" "$source_dir" "$work/zip/README.txt" > /dev/null ||
  fail "the zip's README.txt is not the Windows guide made from README.md"
echo "PASS: the zip holds $listing, its README.txt the Windows guide"
