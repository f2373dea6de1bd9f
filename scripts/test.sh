#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the tests.
#   BUILD_DIR  the build folder (build/ unless given)
#   SANITIZE   1 or address: ASan and UBSan; thread: ThreadSanitizer;
#              unset or empty: none
#   WERROR     1: warnings are errors
#   TESTS      a regular expression: only the tests whose names match
# Every option is passed on each run (a preset sets them all), so a plain run
# after SANITIZE=1 in the same folder builds without sanitizers again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# The configurations are named once, in CMakePresets.json.
case ${SANITIZE:-} in
  '' | 0) preset=default ;;
  1 | address) preset=address ;;
  thread) preset=thread ;;
  *) echo "SANITIZE is '$SANITIZE': use 1, address or thread" >&2; exit 2 ;;
esac
case ${WERROR:-} in
  '' | 0) werror=OFF ;;
  1) werror=ON ;;
  *) echo "WERROR is '$WERROR': use 1 or leave it unset" >&2; exit 2 ;;
esac

"$root/scripts/deps.sh" test
cmake -S "$root" --preset "$preset" -B "$build" -DSKARNVELD_WERROR=$werror
cmake --build "$build" -j"$(nproc)"
# A selection that matches no test is a failure, not a pass.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --no-tests=error ${TESTS:+-R "$TESTS"}
