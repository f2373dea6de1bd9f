#!/usr/bin/env bash
# The README.txt of the Windows packages is made from README.md: the
# Windows user's guide first, then the programs' description, the marked
# lines byte for byte (read here with awk, apart from the CMake script
# that makes it), in Windows line ends, and nothing of the developers'
# sections. The guide names every Start-menu entry and Explorer entry that
# the installer makes, so that the two cannot drift either.
# Usage: windows_readme_test.sh SOURCE_DIR [README_TXT]
# README_TXT, when given, is a shipped one, which must be the same.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

readme=$source_dir/README.md
cmake -DINPUT="$readme" -DOUTPUT="$work/README.txt" -P "$source_dir/packaging/windows/readme_txt.cmake"
block() {  # the lines between the block's marker and the next end marker
  awk -v start="<!-- README.txt: $1 -->" '$0 == start { on = 1; next }
    on && $0 == "<!-- README.txt: end -->" { exit } on' "$readme"
}
{ block 'the Windows guide'; echo; block 'the programs'; } | sed 's/$/\r/' > "$work/expected"
cmp "$work/README.txt" "$work/expected" || fail "README.txt is not the marked blocks of README.md"
[[ $(head -1 "$work/README.txt") == $'### Skarnveld tools on Windows: a user\'s guide\r' ]] ||
  fail "README.txt starts with: $(head -1 "$work/README.txt")"
for heading in '### Tessolin: enciphering a data file' '### Tessolin: which game a file belongs to' \
  '### Marrowby: making the record files' '### Marrowby without a window' \
  '### Output files, for both programs'; do
  grep -qxF "$heading"$'\r' "$work/README.txt" || fail "README.txt has no '$heading'"
done
for developers in 'scripts/run.sh' '## Development' '## Installing' 'apt-get' 'cmake --'; do
  ! grep -qF -- "$developers" "$work/README.txt" || fail "README.txt holds '$developers'"
done
# The guide's names of what the installer makes, as the installer makes them.
guide=$(block 'the Windows guide')
installer=$source_dir/packaging/windows/installer.nsi
for name in "Skarnveld File Coder" Tessolin "User's guide"; do
  grep -qF "\\$name.lnk\"" "$installer" || grep -qxF "!define HELP_ENTRY \"$name\"" "$installer" ||
    fail "the installer makes no Start-menu entry '$name'"
  grep -qF "\"$name\"" <<< "$guide" || fail "the guide does not name the Start-menu entry '$name'"
done
friendly=$(sed -n 's/^!define OPEN_WITH_NAME "\(.*\)"$/\1/p' "$installer")
send_to=$(sed -n 's/^!define SEND_TO_NAME "\(.*\)"$/\1/p' "$installer")
[[ -n $friendly && -n $send_to ]] || fail "the installer defines no Open with or Send To name"
grep -qF "\"$friendly\"" <<< "$guide" || fail "the guide does not name Open with's '$friendly'"
grep -qF "\"$send_to\"" <<< "$guide" || fail "the guide does not name Send To's '$send_to'"
if [[ $# -gt 1 ]]; then
  cmp "$2" "$work/README.txt" || fail "the shipped $2 is not the one README.md makes"
fi
echo "PASS: README.txt is the Windows guide, then the programs' description, from README.md"
