#!/usr/bin/env bash
# Cross-builds tessolin.exe and marrowby.exe (its own Win32 window) for
# 64-bit Windows with MinGW-w64, statically linked so that they run on a
# plain Windows machine, packs them in a zip and an installer, and runs
# under Wine the portable unit tests built for Windows, Tessolin's
# end-to-end tests against the .exe, Marrowby's window end to end on an X
# server of its own, both programs on a Wine console in a terminal (tmux),
# Tessolin's edit with editor doubles and Notepad, and the installer and
# uninstaller.
#
#   BUILD_DIR  the build folder (the windows preset's unless given); it
#              holds the cross-build, the Linux build of the test programs
#              (native/), the Wine prefix (wine/), the X server's files
#              (xvfb/) and the window's screenshots, and nothing outside it
#              is written
#   WERROR     1: warnings are errors
#   NATIVE_BUILD_DIR  a Linux build of the whole project (the default
#              preset's) to take those test programs from, instead of
#              building them again in native/: a build that serves twice
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's Wine has no preloader: its loader sits at a fixed address, the
# kernel puts the loader's heap at a random place up to 1 GiB above it, and
# now and then (one start in one to three thousand here) that heap covers
# the page that Wine maps at 0x7ffe0000 before the program is loaded; Wine
# then ends with status 1 and says why on its virtual channel alone.
# Without address randomization the heap stays next to the loader. A system
# that refuses it (a container's seccomp filter) runs as it is, and Wine's
# reason shows (WINEDEBUG below).
if [[ -z ${SKARNVELD_FIXED_LAYOUT:-} ]] && setarch "$(uname -m)" -R true 2> /dev/null; then
  exec env SKARNVELD_FIXED_LAYOUT=1 setarch "$(uname -m)" -R bash "$0" "$@"
fi
jobs=$(nproc)
case ${WERROR:-} in
  '' | 0) werror=OFF ;;
  1) werror=ON ;;
  *) echo "WERROR is '$WERROR': use 1 or leave it unset" >&2; exit 2 ;;
esac
"$root/scripts/deps.sh" windows
build=${BUILD_DIR:-$(cmake -DPRESET=windows -P "$root/scripts/preset_folder.cmake")}

cmake -S "$root" --preset windows -B "$build" -DSKARNVELD_WERROR=$werror
# The tests of a Windows build are the unit tests that run there.
cmake --build "$build" -j"$jobs"
exe=$build/tessolin/tessolin.exe

# Tessolin's end-to-end test program is a Linux program that starts the
# .exe; so are the ones that drop a folder on Marrowby's window and read
# the pointer over it.
# They need Tessolin alone (the windows-host preset, inside this build),
# or the build named by NATIVE_BUILD_DIR, which holds them too.
if [[ -n ${NATIVE_BUILD_DIR:-} ]]; then
  native=$(cd "$NATIVE_BUILD_DIR" && pwd)
else
  native=$build/native
  cmake -S "$root" --preset windows-host -B "$native" -DSKARNVELD_WERROR=$werror
fi
cmake --build "$native" -j"$jobs" --target tessolin tessolin_e2e_tests xdnd_drop x_cursor

# Debian's wine64 package puts its loader outside PATH; the wine package
# adds a wrapper.
wine=$(command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } ||
  command -v wine)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX=$build/wine
# Wine's errors on its virtual memory channel are said (its failure to map
# that page among them); its other messages are not.
export WINEDEBUG=-all,err+virtual
# No Mono or Gecko installers: neither program needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
# Marrowby's window needs an X server: one of the run's own, started before
# the Wine server so that every Wine process of the run draws on it.
source "$root/tests/xvfb.sh"
# A fresh folder: a display number left by an earlier run would be read
# before the new server writes its own.
rm -rf "$build/xvfb"
mkdir -p "$build/xvfb"
xvfb_start "$build/xvfb"

# One server of this prefix for all the runs, instead of one started per
# run; a server left by an earlier, killed run of this script goes first.
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2> /dev/null || true
"$wineserver" -p
at_exit '"$wineserver" -k 2> /dev/null || true'

# The first start makes the prefix and says so on standard error: do it
# before the tests, which check standard error to the byte.
start=$(date +%s.%N)
"$wine" wineboot --init > "$build/wineboot.log" 2>&1 || {
  cat "$build/wineboot.log" >&2
  echo "windows.sh: Wine could not make its prefix in $WINEPREFIX" >&2
  exit 1
}
ready=$(date +%s.%N)

status=0
# Each unit test program is one Wine process (see tests/CMakeLists.txt),
# as many side by side as there are cores.
(cd "$root" && ctest --preset windows --test-dir "$build" -j"$jobs") || status=$?
# The file layer's text again in another ANSI code page (1251; 1252 above).
LC_ALL=ru_RU.UTF-8 ctest --test-dir "$build" -R '^file_io_windows_tests$' --output-on-failure || status=$?
unit=$(date +%s.%N)
# Tessolin's end-to-end cases in as many shards as there are cores, side by
# side: each case starts the .exe, and most of their time is Wine's start.
shard_pids=()
for ((shard = 0; shard < jobs; shard++)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard TESSOLIN_LAUNCHER="'$wine' '$exe'" \
    "$native/tests/tessolin_e2e_tests" > "$build/tessolin_e2e-$shard.log" 2>&1 &
  shard_pids+=($!)
done
for shard in "${!shard_pids[@]}"; do
  if wait "${shard_pids[shard]}"; then
    grep -E '^\[  PASSED  \]' "$build/tessolin_e2e-$shard.log" | sed "s/^/shard $shard: /"
  else
    cat "$build/tessolin_e2e-$shard.log"
    status=1
  fi
done
done=$(date +%s.%N)
bash "$root/tests/marrowby_windows_e2e.sh" "$wine" "$build/marrowby/marrowby.exe" \
  "$build/tests/window_probe.exe" "$native/tests/xdnd_drop" "$native/tests/x_cursor" "$build" ||
  status=$?
window=$(date +%s.%N)
bash "$root/tests/windows_console_test.sh" "$wine" "$exe" "$build/marrowby/marrowby.com" || status=$?
bash "$root/tests/windows_edit_test.sh" "$wine" "$exe" "$build/tests/editor_double.exe" \
  "$native/tessolin/tessolin" || status=$?
console=$(date +%s.%N)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bash "$root/tests/windows_installer_test.sh" "$wine" "$build/skarnveld-tools-$version-setup.exe" \
  "$build/skarnveld-tools-$version-windows-x64.zip" "$build/tests/shortcut.exe" || status=$?
installer=$(date +%s.%N)
awk -v a="$start" -v b="$ready" -v c="$unit" -v d="$done" -v e="$window" -v f="$console" \
  -v g="$installer" 'BEGIN {
  printf "windows.sh: Wine prefix %.1f s, unit tests %.1f s, end-to-end tests %.1f s, " \
    "window %.1f s, console and edit %.1f s, installer %.1f s\n", b - a, c - b, d - c, e - d, f - e, g - f }'
exit "$status"
