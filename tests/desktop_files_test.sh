#!/usr/bin/env bash
# The menu entry, Tessolin's Open With entry and the AppStream metadata pass
# their validators, and say what the desktop relies on: the name, the
# program with its folder (or file), the icon, the types for "Open With",
# the terminal, and the metadata's launchable.
# Usage: desktop_files_test.sh PACKAGING_DIR
set -euo pipefail
dir=$1
entry=$dir/marrowby.desktop
metainfo=$dir/invalid.skarnveld.marrowby.metainfo.xml
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli: $out"

while IFS= read -r line; do
  grep -qxF "$line" "$entry" || fail "$entry lacks '$line'"
done <<'LINES'
Type=Application
Name=Skarnveld File Coder
Exec=marrowby %f
Icon=marrowby
Terminal=false
MimeType=inode/directory;
LINES
grep -q '^Categories=..*;$' "$entry" || fail "$entry has no categories"
grep -q '<launchable type="desktop-id">marrowby.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch marrowby.desktop"
grep -q '<release version="1.0.0"' "$metainfo" || fail "the metainfo has no release 1.0.0"

# Tessolin's edit for Open With: a terminal's, in no menu, for text files
# (which the games' files are) and no type that it would become the
# program of on a desktop without another.
edit_entry=$dir/tessolin-edit.desktop
edit_out=$(desktop-file-validate "$edit_entry" 2>&1) || fail "desktop-file-validate: $edit_out"
[[ -z $edit_out ]] || fail "desktop-file-validate: $edit_out"
while IFS= read -r line; do
  grep -qxF "$line" "$edit_entry" || fail "$edit_entry lacks '$line'"
done <<'LINES'
Type=Application
Name=Tessolin (edit deciphered)
Exec=tessolin edit %f
Terminal=true
NoDisplay=true
MimeType=text/plain;
LINES
echo "valid: $(basename "$entry"), $(basename "$edit_entry") and $(basename "$metainfo") ($(echo $out | tr '\n' ' '))"
