#!/usr/bin/env bash
# The Windows installer under Wine, silently, for every user and for the
# user alone: the files where they belong, the Start-menu entries, the
# uninstaller under Add/Remove Programs, the installed marrowby.exe coding
# a folder with --code; then the uninstaller, silently, and nothing left.
# Also the zip's contents, and each program's icon, version information and
# long-path manifest (read with icoutils' wrestool and icotool).
# Usage: windows_installer_test.sh WINE INSTALLER ZIP
# WINEPREFIX names the Wine prefix, its server running.
set -euo pipefail
wine=$1
installer=$(realpath "$2")
zip=$(realpath "$3")
source "$(dirname "$0")/xvfb.sh"  # at_exit, wait_until
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
fail() { echo "FAIL: $*" >&2; exit 1; }

# A folder of Windows as Wine keeps it on this system.
unix_path() { "$wine" winepath -u "$1" 2> /dev/null | tr -d '\r'; }
known_folder() { unix_path "$("$wine" cmd /c echo "%$1%" 2> /dev/null | tr -d '\r')"; }

version_number=$(basename "$installer" | sed 's/^skarnveld-tools-\(.*\)-setup.exe$/\1/')
installed=(tessolin.exe marrowby.exe README.txt LICENSE.txt uninstall.exe)
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\SkarnveldTools'

printf 'first line\r\nsecond\r\n' > "$work/platoon00.oob"
printf 'sword\r\n' > "$work/Weapon.pdt"
folder=$("$wine" winepath -w "$work" 2> /dev/null | tr -d '\r')

# MODE, the folder of programs, the Start menu's folder, the registry root.
while read -r mode programs menu root; do
  dir="$(known_folder "$programs")/Skarnveld tools"
  [[ $programs == LOCALAPPDATA ]] && dir="$(known_folder "$programs")/Programs/Skarnveld tools"
  menu_dir="$(known_folder "$menu")/Microsoft/Windows/Start Menu/Programs/Skarnveld tools"
  [[ ! -e $dir && ! -e $menu_dir ]] || fail "$mode: left by an earlier run: $dir or $menu_dir"

  status=0
  timeout 60 "$wine" "$installer" /S "/$mode" > "$work/install.log" 2>&1 || status=$?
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
    wrestool -x --raw -t24 "$exe" 2> /dev/null | tr -d '\0' | grep -q '<longPathAware[^>]*>true<' ||
      fail "$mode: $exe does not declare itself long-path aware"
  done
  cmp -s "$dir/LICENSE.txt" <(sed 's/$/\r/' "$(dirname "$0")/../LICENSE") ||
    fail "$mode: LICENSE.txt is not the licence with Windows line ends"
  for entry in 'Skarnveld File Coder' Tessolin; do
    [[ -f $menu_dir/$entry.lnk ]] || fail "$mode: no Start-menu entry '$entry' in $menu_dir"
  done
  tr -d '\0' < "$menu_dir/Skarnveld File Coder.lnk" | grep -qi 'Skarnveld tools\\marrowby.exe' ||
    fail "$mode: the Start-menu entry does not start the installed marrowby.exe"
  "$wine" reg query "$root\\$key" /v UninstallString > "$work/reg.log" 2>&1 ||
    fail "$mode: no uninstaller under Add/Remove Programs in $root"
  grep -q "uninstall.exe\" /$mode" "$work/reg.log" || fail "$mode: the uninstaller: $(cat "$work/reg.log")"

  rm -f "$work"/*.obx "$work"/*.pdx
  shown=$("$wine" "$dir/marrowby.exe" --code jessamar "$folder" 2>&1 | tr -d '\r') ||
    fail "$mode: the installed marrowby.exe --code failed: $shown"
  [[ $shown == "  3 lines coded for Jessamar" ]] || fail "$mode: --code printed '$shown'"
  cmp -s "$work/weapon.pdx" <(printf '%-427s\r\n' sword) || fail "$mode: weapon.pdx differs"

  # The uninstaller runs from a copy of itself and returns at once: wait
  # for the copy to finish.
  "$wine" "$dir/uninstall.exe" /S "/$mode" > "$work/uninstall.log" 2>&1 ||
    fail "$mode: the uninstaller failed: $(cat "$work/uninstall.log")"
  wait_until 30 test ! -e "$dir" || fail "$mode: uninstalled, $dir still holds: $(ls -A "$dir")"
  wait_until 10 test ! -e "$menu_dir" || fail "$mode: the Start-menu folder is left: $(ls -A "$menu_dir")"
  ! "$wine" reg query "$root\\$key" > /dev/null 2>&1 || fail "$mode: the registry key is left in $root"
  echo "PASS: $mode: installed, coded with --code, uninstalled without a trace"
done <<'EOF'
AllUsers ProgramW6432 ProgramData HKLM
CurrentUser LOCALAPPDATA APPDATA HKCU
EOF

listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
listing=${listing% }
[[ $listing == "LICENSE.txt README.txt marrowby.exe tessolin.exe" ]] || fail "the zip holds: $listing"
echo "PASS: the zip holds $listing"
