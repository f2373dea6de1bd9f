#!/usr/bin/env bash
# Marrowby without a window, as scripts run it: `marrowby --code GAME
# [FOLDER]` with no display, its summary, record files and exit statuses;
# wrong command lines; a standard output that fails; a folder of the
# longest name; a stop signal in the middle of a file; and on a real
# terminal (tmux), the count rewritten in place and then the summary.
# Usage: marrowby_code_test.sh MARROWBY
set -euo pipefail
marrowby=$(realpath "$1")
work=$(mktemp -d)
socket=marrowby-code-test-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A record of width $1 holding $2.
pad() { printf "%-$1s\r\n" "$2"; }

# Runs marrowby with no display in $work/data; sets status, out and err.
run() {
  status=0
  (cd "$work/data" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$marrowby" "$@") \
    > "$work/out" 2> "$work/err" < /dev/null || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
expect() {  # expect STATUS STDOUT STDERR -- ARGS...
  local want_status=$1 want_out=$2 want_err=$3
  shift 4
  run "$@"
  if [[ $status != "$want_status" || $out != "$want_out" || $err != "$want_err" ]]; then
    fail "marrowby $*: status $status (expected $want_status)"
    echo "    stdout: $out" >&2
    echo "    expected: $want_out" >&2
    echo "    stderr: $err" >&2
    echo "    expected: $want_err" >&2
  fi
}

mkdir "$work/data"
printf 'first\r\nsecond\r\n' > "$work/data/platoon00.oob"
printf 'third' > "$work/data/platoon22.oob"
printf 'sword\r\n' > "$work/data/Weapon.pdt"

# Every spelling of each game, and the folder named or the current one.
for game in quendric QUENDRIC 1; do
  expect 0 "  4 lines coded for Quendric" "" -- --code "$game"
done
expect 0 "  4 lines coded for Morvale 2" "" -- --code=Morvale2
expect 0 "  4 lines coded for Morvale 2" "" -- --code 2 "$work/data"
expect 0 "  4 lines coded for Jessamar" "" -- "$work/data" --code jessamar
cmp -s "$work/data/platoon00.obx" <(pad 427 first; pad 427 second) || fail "platoon00.obx"
cmp -s "$work/data/platoon22.obx" <(pad 427 third) || fail "platoon22.obx"
cmp -s "$work/data/weapon.pdx" <(pad 427 sword) || fail "weapon.pdx"
[[ $(printf '%s' "$out" | od -An -c | tr -d ' \n') == *'Jessamar' ]] || fail "summary bytes"
[[ $(tail -c 1 "$work/out" | od -An -c | tr -d ' ') == '\n' ]] || fail "summary not ended by a line feed"

# A file named as not read: status 1, the reason in the summary.
mkdir "$work/data/platoon01.oob"
expect 1 "  4 lines coded for Quendric; could not read platoon01.oob (Is a directory)" "" -- --code 1
rmdir "$work/data/platoon01.oob"

# A folder that holds none of the source files codes nothing, which is no
# success: the summary all the same, then the folder named on standard
# error, its control characters escaped; status 1. Record files alone are
# no sources, and nothing is written.
while IFS='|' read -r name shown; do
  name=$(printf '%b' "$name")
  mkdir "$work/$name"
  printf 'old records\r\n' > "$work/$name/weapon.pdx"
  expect 1 "  0 lines coded for Morvale 2" "marrowby: no source file was found in '$work/$shown'" -- \
    --code 2 "$work/$name"
  [[ $(ls -A "$work/$name") == weapon.pdx && $(cat "$work/$name/weapon.pdx") == $'old records\r' ]] ||
    fail "an empty folder '$shown': $(ls -A "$work/$name")"
  rm -r "${work:?}/$name"
done <<'EOF'
Empty folder|Empty folder
it's dätä|it's dätä
tab\there|tab'$'\t''here
esc\033[2J|esc'$'\033''[2J
EOF
# One source that cannot be read is one found: its reason, no other line.
mkdir -p "$work/one/platoon05.oob"
expect 1 "  0 lines coded for Jessamar; could not read platoon05.oob (Is a directory)" "" -- --code 3 "$work/one"
rm -r "$work/one"

# Wrong command lines: status 2, one line, nothing written.
usage='usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER]'
games='quendric, morvale2 or jessamar; or 1, 2 or 3'
expect 2 "" "marrowby: --code needs a game: $games" -- --code
expect 2 "" "marrowby: no such game: 4 ($games)" -- --code 4
expect 2 "" "marrowby: no such game: morvale ($games)" -- --code morvale
expect 2 "" "marrowby: no such folder: missing" -- --code 1 missing
expect 2 "" "marrowby: one folder at most ($usage)" -- --code 1 . ..

# A standard output that fails is a failure.
status=0
(cd "$work/data" && "$marrowby" --code 1 > /dev/full 2> "$work/err") || status=$?
[[ $status == 1 && $(cat "$work/err") == "marrowby: write error: No space left on device" ]] ||
  fail "--code on a full standard output: status $status, stderr $(cat "$work/err")"
# Started without standard output, it says so, and no file it opens takes
# the stream's place.
status=0
(cd "$work/data" && timeout 60 "$marrowby" --code 1 >&- 2> "$work/err") || status=$?
[[ $status == 1 && $(cat "$work/err") == "marrowby: write error: Bad file descriptor" ]] ||
  fail "--code without a standard output: status $status, stderr $(cat "$work/err")"

# A folder whose name is as long as the file system takes (255 bytes), of
# ASCII or of characters of two, three and four bytes: its record files are
# made and then replaced, and nothing is left beside them.
for character in a é 漢 😀; do
  long=$work/$(python3 -c 'import sys
c = sys.argv[1]
name = c * (255 // len(c.encode()))
print(name + "y" * (255 - len(name.encode())))' "$character")
  mkdir "$long"
  cp "$work/data/platoon00.oob" "$work/data/Weapon.pdt" "$long/"
  for step in made replaced; do
    expect 0 "  3 lines coded for Quendric" "" -- --code 1 "$long"
    cmp -s "$long/platoon00.obx" <(pad 380 first; pad 380 second) || fail "$character, $step: platoon00.obx"
    cmp -s "$long/weapon.pdx" <(pad 380 sword) || fail "$character, $step: weapon.pdx"
    [[ $(ls -A "$long" | wc -l) == 4 ]] || fail "$character, $step: the folder holds $(ls -A "$long")"
    printf 'old records\r\n' | tee "$long/platoon00.obx" > "$long/weapon.pdx"
  done
  rm -r "$long"
done

# A stop signal in the middle of a big file: the file under way keeps its
# old content, the finished one stays, the status says which signal.
mkdir "$work/big"
printf 'first\r\n' > "$work/big/platoon00.oob"
head -c 1000000 /dev/zero | tr '\0' '\r' > "$work/big/platoon01.oob"
printf 'old records\r\n' > "$work/big/platoon01.obx"
for signal in TERM INT HUP; do
  number=$(kill -l "$signal")
  (cd "$work/big" && exec "$marrowby" --code 1) > /dev/null 2>&1 &
  pid=$!
  # The signal goes once the big source is open, not after a fixed time: a
  # slow start under load must not send it before the run is under way.
  opened=false
  for ((i = 0; i < 1200; i++)); do
    if ls -l "/proc/$pid/fd" 2> /dev/null | grep -q platoon01.oob; then
      opened=true
      break
    fi
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
  done
  $opened || fail "$signal: the run never opened platoon01.oob"
  kill -s "$signal" "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  ((status == 128 + number)) || fail "$signal: status $status, not $((128 + number))"
  cmp -s "$work/big/platoon01.obx" <(printf 'old records\r\n') || fail "$signal: platoon01.obx changed"
  cmp -s "$work/big/platoon00.obx" <(pad 380 first) || fail "$signal: platoon00.obx not finished"
  [[ $(ls -A "$work/big" | wc -l) == 4 ]] || fail "$signal: the folder holds $(ls -A "$work/big")"
done

# A signal that lands while a record file is being synced, before it takes
# the old one's place: the old one stays and the status says which signal.
if command -v strace > /dev/null; then
  printf 'old records\r\n' > "$work/data/platoon22.obx"
  status=0
  (cd "$work/data" && exec strace -f -o /dev/null -e trace=fdatasync \
    -e inject=fdatasync:signal=TERM:when=2 "$marrowby" --code 1) > /dev/null 2>&1 || status=$?
  ((status == 143)) || fail "TERM during a sync: status $status, not 143"
  cmp -s "$work/data/platoon22.obx" <(printf 'old records\r\n') ||
    fail "TERM during a sync: platoon22.obx changed"
  cmp -s "$work/data/platoon00.obx" <(pad 380 first; pad 380 second) ||
    fail "TERM during a sync: platoon00.obx not finished"
  [[ $(ls -A "$work/data" | wc -l) == 6 ]] || fail "TERM during a sync: the folder holds $(ls -A "$work/data")"

  # What a stop leaves that the summary would have named is said on
  # standard error before the run ends by the signal: a finished record
  # file whose folder could not be synced, and a temporary that could not
  # be removed.
  stopped_with() {  # FAULTS...: marrowby --code 1 in a fresh copy of the data, under strace
    rm -rf "$work/stopped" && cp -r "$work/data" "$work/stopped"
    printf 'old records\r\n' > "$work/stopped/platoon22.obx"
    rm -f "$work/stopped/platoon00.obx" "$work/stopped/weapon.pdx"
    status=0
    (cd "$work/stopped" && exec strace -f -o /dev/null "$@" "$marrowby" --code 1) \
      > /dev/null 2> "$work/err" || status=$?
    err=$(cat "$work/err")
    ((status == 143)) || fail "$*: status $status, not 143"
    cmp -s "$work/stopped/platoon22.obx" <(printf 'old records\r\n') || fail "$*: platoon22.obx changed"
    cmp -s "$work/stopped/platoon00.obx" <(pad 380 first; pad 380 second) ||
      fail "$*: platoon00.obx not finished"
  }
  stopped_with -e trace=fdatasync,fsync -e inject=fdatasync:signal=TERM:when=2 -e inject=fsync:error=EIO
  [[ $err == 'marrowby: stopped; could not write platoon00.obx (Input/output error; the new records are in place)' ]] ||
    fail "TERM, then the folder's sync failing: stderr '$err'"
  stopped_with -e trace=linkat,unlink -e inject=linkat:signal=TERM:when=2 -e inject=unlink:error=EIO
  left=$(cd "$work/stopped" && ls -A | grep '^\.platoon22\.obx\.[0-9a-z]*\.tmp$') ||
    fail "TERM while the temporary is named, its removal failing: no temporary left: $(ls -A "$work/stopped")"
  [[ $err == "marrowby: stopped; could not remove $(realpath "$work/stopped")/$left (Input/output error)" ]] ||
    fail "TERM while the temporary is named, its removal failing: stderr '$err'"
  rm -rf "$work/stopped"
else
  echo "SKIP: a signal during a sync (no strace)"
fi

# On a terminal the running count is rewritten on one line, and the summary
# takes its place.
tmux_ new-session -d -x 100 -y 10 "cd '$work/big' && '$marrowby' --code 1; echo \"status \$?\"; sleep 60"
counted=false
for ((i = 0; i < 400; i++)); do
  pane=$(tmux_ capture-pane -p)
  [[ $pane == *'Code Lines :  '[0-9]* ]] && counted=true
  [[ $pane == *$'\n''status '* || $pane == 'status '* ]] && break
  sleep 0.05
done
$counted || fail "the running count never showed on the terminal"
screen=$(tmux_ capture-pane -p | sed '/^$/d')
expected=$(printf '  1000001 lines coded for Quendric\nstatus 0')
[[ $screen == "$expected" ]] || fail "terminal shows: $screen"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "PASS: marrowby --code"
