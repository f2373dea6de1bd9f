#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks that exactly the
# two programs, their man pages and the icons land. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr > /dev/null
actual=$(cd "$stage" && find . -type f -o -type l | sort)
icons=()
for size in 16 32 48 64 128 256; do
  icons+=("./usr/share/icons/hicolor/${size}x${size}/apps/marrowby.png")
done
icons+=(./usr/share/icons/hicolor/scalable/apps/marrowby.svg)
expected=$(printf '%s\n' ./usr/bin/marrowby ./usr/bin/tessolin \
  ./usr/share/man/man1/marrowby.1 ./usr/share/man/man1/tessolin.1 "${icons[@]}" | sort)
if [[ $actual != "$expected" ]]; then
  echo "installed files differ:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for program in tessolin marrowby; do
  [[ -x $stage/usr/bin/$program ]] || { echo "$program is not executable"; exit 1; }
done
for size in 16 32 48 64 128 256; do
  file "$stage/usr/share/icons/hicolor/${size}x${size}/apps/marrowby.png" |
    grep -q "PNG image data, $size x $size" || { echo "the ${size}px icon is not ${size}px"; exit 1; }
done
echo "installed: $(echo $actual)"
