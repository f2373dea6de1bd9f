#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks that exactly the
# two programs and their man pages land. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr > /dev/null
actual=$(cd "$stage" && find . -type f -o -type l | sort)
expected=$(printf '%s\n' ./usr/bin/marrowby ./usr/bin/tessolin \
  ./usr/share/man/man1/marrowby.1 ./usr/share/man/man1/tessolin.1)
if [[ $actual != "$expected" ]]; then
  echo "installed files differ:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for program in tessolin marrowby; do
  [[ -x $stage/usr/bin/$program ]] || { echo "$program is not executable"; exit 1; }
done
echo "installed: $(echo $actual)"
