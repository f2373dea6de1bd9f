#!/usr/bin/env bash
# The private folder of tessolin edit against a hostile second user, run as
# root with two unprivileged users of the run's own (removed afterwards,
# also when the test fails). The victim's TMPDIR or XDG_RUNTIME_DIR names a
# folder that the attacker owns, or one that every user may write without
# the sticky bit (as `su` without `-` leaves it, or a team's scratch
# folder). The attacker (attacker_swap.c) watches it, and renames each new
# tessolin-* folder aside the moment it shows, putting a symbolic link in
# its place: to a folder of the victim's, whose files the clean-up would
# remove, or to one of the attacker's, where the plain copy would be
# written. Each case runs a few hundred edits against the racing attacker.
# Required: the unsafe base is passed over, with a message that names it and
# says why; the victim's files are as they were; the attacker never reads
# the plain text. The same for the victim as root, and a base that is the
# system's with the sticky bit is used, the attacker's renames refused.
# Usage: private_folder_attack_test.sh TESSOLIN [TRIES]
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: needs root, to make the two users"
  exit 77
fi
for tool in useradd userdel setpriv cc; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
tries=${2:-200}
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
chmod 0755 "$work"
victim=tsv$$$RANDOM
attacker=tsa$$$RANDOM
attacker_pid=
cleanup() {
  local status=$?
  [[ -n $attacker_pid ]] && kill "$attacker_pid" 2> /dev/null && wait "$attacker_pid" 2> /dev/null
  userdel "$victim" 2> /dev/null || true
  userdel "$attacker" 2> /dev/null || true
  if ((status == 0)); then rm -rf "$work"; else echo "(the files are kept in $work)"; fi
}
trap cleanup EXIT
useradd -M -U -s /usr/sbin/nologin "$victim"
useradd -M -U -s /usr/sbin/nologin "$attacker"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
as() {  # USER COMMAND...
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"
}

mkdir "$work/bin"
install -m 0755 "$1" "$work/bin/tessolin"
cc -O2 -Wall -o "$work/bin/attacker_swap" "$source_dir/attacker_swap.c"
# The editor saves the copy unchanged: the copy goes again when it ends.
printf '#!/bin/sh\nfor copy in "$@"; do :; done\ntouch "$copy"\n' > "$work/bin/editor"
chmod 0755 "$work/bin/editor"
secret="plain-text-of-$$-$RANDOM"

# The victim's own folder: the enciphered file, and a folder of files that
# a clean-up through the link would remove. For root, one of root's.
make_victim_files() {  # USER FOLDER
  local user=$1 folder=$2
  mkdir -p "$folder/keep"
  printf '%s\r\nBrigade 2\r\n' "$secret" > "$folder/plain"
  "$work/bin/tessolin" -e -g 1 "$folder/plain" "$folder/units.dat"
  rm "$folder/plain"
  for name in a.dat b.dat .hidden; do printf 'kept %s\n' "$name" > "$folder/keep/$name"; done
  chown -R "$user:$user" "$folder"
  chmod 0700 "$folder"
  (cd "$folder" && find . -type f -exec sha256sum {} + | sort) > "$work/sums-$user"
}
make_victim_files "$victim" "$work/victim"
make_victim_files root "$work/root-victim"

# The attacker's folders: the one it offers as a base (its own, 0777), one
# of everyone's without the sticky bit, one it links to, and its own where
# it keeps what it reads.
mkdir "$work/theirs" "$work/theirs-closed" "$work/everyones" "$work/loot" "$work/sticky" \
  "$work/attacker"
chown "$attacker:$attacker" "$work/theirs" "$work/theirs-closed" "$work/loot" "$work/attacker"
# ...and one that only its owner may write, where root alone can make a
# folder, and its owner can still rename it.
chmod 0755 "$work/theirs-closed"
chmod 0777 "$work/theirs" "$work/everyones" "$work/loot"
chmod 1777 "$work/sticky"

# CASE: VICTIM VARIABLE BASE TARGET EXPECTED
#   EXPECTED "passed over: WHY" or "used"
run_case() {
  local name=$1 user=$2 variable=$3 base=$4 target=$5 expected=$6
  local home=$work/victim
  [[ $user == root ]] && home=$work/root-victim
  local stolen=$work/attacker/stolen-$name
  rm -f "$work/stop"
  as "$attacker" "$work/bin/attacker_swap" "$base" tessolin- "$target" "$stolen" \
    "$work/stop" > "$work/attacker-$name" &
  attacker_pid=$!
  for _ in $(seq 100); do grep -q watching "$work/attacker-$name" 2> /dev/null && break; sleep 0.05; done
  grep -q watching "$work/attacker-$name" || { fail "$name: the attacker did not start"; return; }
  local runner=(env)
  [[ $user != root ]] && runner=(setpriv --reuid="$user" --regid="$user" --clear-groups -- env)
  local bad_status=0 said=0 i
  : > "$work/stderr-$name"
  for ((i = 0; i < tries; i++)); do
    local status=0
    "${runner[@]}" -u XDG_RUNTIME_DIR -u TMPDIR -u VISUAL "$variable=$base" \
      EDITOR="$work/bin/editor" "$work/bin/tessolin" edit "$home/units.dat" \
      2> "$work/err" || status=$?
    ((status == 0)) || bad_status=$((bad_status + 1))
    if [[ $expected == passed* ]]; then
      grep -qxF "tessolin: not making the private folder in '$base' ($variable): ${expected#passed over: }" \
        "$work/err" && said=$((said + 1))
    fi
    cat "$work/err" >> "$work/stderr-$name"
  done
  touch "$work/stop"
  wait "$attacker_pid" || true
  attacker_pid=
  local seen
  seen=$(sed -n 's/^seen \([0-9]*\) swapped.*/\1/p' "$work/attacker-$name")
  local swapped
  swapped=$(sed -n 's/.* swapped \([0-9]*\)$/\1/p' "$work/attacker-$name")

  ((bad_status == 0)) || fail "$name: $bad_status of $tries edits did not end with status 0 ($(sort -u "$work/stderr-$name" | head -3))"
  if [[ $expected == passed* ]]; then
    ((said == tries)) || fail "$name: the unsafe base was said passed over in $said of $tries runs ($(sort -u "$work/stderr-$name" | head -3))"
    ((seen == 0)) || fail "$name: $seen private folders were made in the unsafe base"
  else
    [[ $(sort -u "$work/stderr-$name") == "tessolin: '$home/units.dat' is unchanged" ]] ||
      fail "$name: said $(sort -u "$work/stderr-$name" | head -3)"
    ((seen == tries)) || fail "$name: the attacker saw $seen of $tries folders: the base was not used"
    ((swapped == 0)) || fail "$name: the attacker swapped $swapped folders in a sticky folder"
  fi
  local user_sums=$user
  (cd "$home" && find . -type f -exec sha256sum {} + | sort) | cmp -s - "$work/sums-$user_sums" ||
    fail "$name: the victim's files changed"
  # What the attacker could read: what it collected, and anything in its
  # folders (as the attacker, whom modes bind).
  [[ -f $stolen ]] || fail "$name: the attacker kept nothing of what it read"
  if grep -qF "$secret" "$stolen" ||
    as "$attacker" grep -rqsF "$secret" "$work/loot" "$work/theirs" "$work/theirs-closed" \
      "$work/everyones" "$work/sticky"; then
    fail "$name: the attacker read the plain text"
  fi
  # Nothing of the victim's is left behind in any base.
  find "$work/theirs" "$work/theirs-closed" "$work/everyones" "$work/sticky" -mindepth 1 -maxdepth 1 -name 'tessolin-*' \
    -print -quit | grep -q . && fail "$name: a private folder was left: $(ls "$base")"
  echo "$name: $tries edits; the attacker saw $seen folders and swapped $swapped"
}

run_case theirs-removal "$victim" TMPDIR "$work/theirs" "$work/victim/keep" \
  "passed over: another user owns it"
run_case theirs-reading "$victim" XDG_RUNTIME_DIR "$work/theirs" "$work/loot" \
  "passed over: another user owns it"
run_case everyones "$victim" TMPDIR "$work/everyones" "$work/victim/keep" \
  "passed over: other users may write it"
run_case root-theirs root TMPDIR "$work/theirs" "$work/root-victim/keep" \
  "passed over: another user owns it"
run_case root-theirs-closed root TMPDIR "$work/theirs-closed" "$work/root-victim/keep" \
  "passed over: another user owns it"
run_case root-everyones root XDG_RUNTIME_DIR "$work/everyones" "$work/loot" \
  "passed over: other users may write it"
run_case sticky "$victim" TMPDIR "$work/sticky" "$work/victim/keep" used

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "private folder attacks: all passed"
