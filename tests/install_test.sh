#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks that exactly the
# two programs, their compressed man pages, their bash completion, the licence, the menu entry,
# Tessolin's Open With entry, the AppStream metadata and the icons land. Usage: install_test.sh BUILD_DIR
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
  ./usr/share/man/man1/marrowby.1.gz ./usr/share/man/man1/tessolin.1.gz \
  ./usr/share/bash-completion/completions/marrowby ./usr/share/bash-completion/completions/tessolin \
  ./usr/share/doc/skarnveld-tools/copyright ./usr/share/applications/marrowby.desktop \
  ./usr/share/applications/tessolin-edit.desktop \
  ./usr/share/metainfo/invalid.skarnveld.marrowby.metainfo.xml "${icons[@]}" | sort)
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
# The man pages are gzip's, without a name or time stamp in the header, so a
# rebuild gives the same bytes.
for page in tessolin marrowby; do
  gz=$stage/usr/share/man/man1/$page.1.gz
  file "$gz" | grep -q 'gzip compressed data, max compression' ||
    { echo "$page.1.gz: $(file -b "$gz")"; exit 1; }
  file "$gz" | grep -qE 'was "|last modified' && { echo "$page.1.gz has a name or time stamp"; exit 1; }
  zcat "$gz" | cmp -s - "$(dirname "$0")/../man/$page.1" || { echo "$page.1.gz is not the page"; exit 1; }
done
# Installed as data, each file says which program it completes.
for program in tessolin marrowby; do
  file=$stage/usr/share/bash-completion/completions/$program
  [[ ! -x $file ]] || { echo "$file is executable"; exit 1; }
  bash --norc -c "source '$file' && complete -p $program" > /dev/null ||
    { echo "$file does not complete $program"; exit 1; }
done
echo "installed: $(echo $actual)"
