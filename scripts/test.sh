#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the tests.
#   SANITIZE   address: ASan and UBSan; thread: ThreadSanitizer;
#              unset or empty: none
#   BUILD_DIR  the build folder (the preset's unless given)
#   WERROR     1: warnings are errors
#   TESTS      a regular expression: only the tests whose names match
#   TARGETS    the targets to build, separated by spaces (all unless given):
#              the programs of the tests TESTS selects, where the rest of
#              the build would serve no test of this run
# The build is the preset of CMakePresets.json that SANITIZE names (default,
# address or thread). A preset sets every option on each run, so a plain run
# after SANITIZE=address in the same folder builds without sanitizers again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case ${SANITIZE:-} in
  '') preset=default ;;
  address | thread) preset=$SANITIZE ;;
  *) echo "SANITIZE is '$SANITIZE': use address or thread" >&2; exit 2 ;;
esac
case ${WERROR:-} in
  '' | 0) werror=OFF ;;
  1) werror=ON ;;
  *) echo "WERROR is '$WERROR': use 1 or leave it unset" >&2; exit 2 ;;
esac

"$root/scripts/deps.sh" test
build=${BUILD_DIR:-$(cmake -DPRESET="$preset" -P "$root/scripts/preset_folder.cmake")}
cmake -S "$root" --preset "$preset" -B "$build" -DSKARNVELD_WERROR=$werror
# As many jobs as the cores this process may run on (nproc follows taskset).
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" ${TARGETS:+--target $TARGETS}
# ctest finds the presets in the current folder. The preset fails a
# selection that matches no test.
(cd "$root" && ctest --preset "$preset" --test-dir "$build" -j"$(nproc)" ${TESTS:+-R "$TESTS"})
