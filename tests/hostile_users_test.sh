#!/usr/bin/env bash
# Both programs on a machine shared with a hostile second user. Run as root,
# it makes two unprivileged users of its own (a victim and an attacker, with
# names of this run) and a group for them, and removes them when it ends,
# however it ends. The attacker plants names where the victim writes:
# - in a sticky folder that everyone may write (as /tmp): a file of mode
#   0666, a hard link to a file the attacker keeps, a FIFO the attacker
#   reads, and a symbolic link to a file of the victim's, at the output of
#   `tessolin -d` and at a record file of `marrowby --code`;
# - the same symbolic link turned over and over between a file and a link by
#   a small C program (flip_link.c) while the victim runs a few hundred
#   times, with fs.protected_symlinks at 0 and at 1 (put back as it was when
#   the script ends);
# - in a folder everyone may write without the sticky bit, a 0666 file at
#   the output's name;
# - the temporary's and backup names that the process's number would give
#   (links to a file the attacker reads, and links to themselves).
# Each case requires that the victim's files are as they were, that no file
# the attacker can read holds plain text, and that a refusal is status 1
# with a message that says why. What users rely on still works: the
# victim's own link in the sticky folder, and a teammate's file in a group's
# folder, which keeps what the umask gives the group. Names with control
# characters are printed escaped.
# Usage: hostile_users_test.sh TESSOLIN MARROWBY
# CASES=REGEX runs only the parts whose names match (sticky, code, race,
# drop, names, rely, escapes).
set -euo pipefail
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [[ $(id -u) -ne 0 ]] || ! command -v useradd > /dev/null || ! command -v cc > /dev/null; then
  echo "SKIP: needs root, useradd and a C compiler"
  exit 77
fi

# A case's PASS line is printed only where it has failed nothing since the
# last one.
failures=0
passed_at=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() {
  ((failures == passed_at)) && echo "PASS: $*"
  passed_at=$failures
}
cases=${CASES:-.}
part() { [[ $1 =~ $cases ]]; }

work=$(mktemp -d)
chmod 0755 "$work"
tag=$$-$RANDOM
victim=skv-v$tag
attacker=skv-a$tag
team=skv-g$tag
symlinks_before=$(sysctl -n fs.protected_symlinks)
flipper_pid=
cleanup() {
  [[ -n $flipper_pid ]] && kill "$flipper_pid" 2> /dev/null || true
  sysctl -q -w fs.protected_symlinks="$symlinks_before" || true
  pkill -KILL -u "$victim" 2> /dev/null || true
  pkill -KILL -u "$attacker" 2> /dev/null || true
  userdel "$victim" 2> /dev/null || true
  userdel "$attacker" 2> /dev/null || true
  groupdel "$team" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
groupadd "$team"
useradd -M -N -d /nonexistent -s /usr/sbin/nologin -G "$team" "$victim"
useradd -M -N -d /nonexistent -s /usr/sbin/nologin -G "$team" "$attacker"

# as USER UMASK COMMAND...: the command as that user, with that umask.
as() {
  local user=$1 mask=$2
  shift 2
  setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- \
    bash -c 'umask "$0"; exec "$@"' "$mask" "$@"
}

home=$work/home
shared=$work/shared  # sticky, everyone may write: as /tmp
drop=$work/drop      # everyone may write, no sticky bit
teamdir=$work/team   # the group's, setgid
mkdir "$home" "$shared" "$drop" "$teamdir" "$work/attacker"
chown "$victim:" "$home"
chmod 0700 "$home"
chmod 1777 "$shared"
chmod 0777 "$drop"
chown "root:$team" "$teamdir"
chmod 2775 "$teamdir"
chown "$attacker:" "$work/attacker"
chmod 0700 "$work/attacker"

# The victim's plain text, enciphered, and what deciphering it gives.
for i in $(seq 40); do
  echo "The quiet river ran past the old mill, and the miller sang of harvest days long gone."
  echo "Plain text of the victim's, line $i: HOSTILE-PLAIN-MARK"
done > "$work/plain.txt"
"$tessolin" -e -g 1 "$work/plain.txt" "$home/units.dat"
"$tessolin" -d -g 1 "$home/units.dat" "$work/expected.txt"
grep -q HOSTILE-PLAIN-MARK "$work/expected.txt"
marker=HOSTILE-PLAIN-MARK
echo "the victim's own file, which no run may change" > "$home/race-target"
cp "$home/race-target" "$work/race-target.was"
chown -R "$victim:" "$home"

# Whether any file the attacker may read holds plain text: the attacker's
# own files, and any file in the shared folders readable by the attacker.
attacker_reads_plain() {
  local file
  while IFS= read -r -d '' file; do
    if as "$attacker" 077 test -r "$file" 2> /dev/null && grep -qa "$marker" "$file" 2> /dev/null; then
      echo "$file"
      return 0
    fi
  done < <(find "$shared" "$drop" "$work/attacker" -type f -print0)
  return 1
}

victim_files_unchanged() {
  cmp -s "$home/race-target" "$work/race-target.was" &&
    [[ $(stat -c %u "$home/race-target") == $(id -u "$victim") ]]
}

# tessolin_as_victim OUTPUT: deciphers the victim's file to OUTPUT with
# umask 077; sets status and err.
tessolin_as_victim() {
  status=0
  as "$victim" 077 "$tessolin" -d -g 1 "$home/units.dat" "$1" > /dev/null 2> "$work/err" ||
    status=$?
  err=$(cat "$work/err")
}

# refused WHAT REASON: the last run was status 1 with a message giving REASON.
refused() {
  if [[ $status != 1 || $err != *"$2"* ]]; then
    fail "$1: status $status, message '$err' (expected status 1 and '$2')"
    return 1
  fi
}

other_file="Another user's file, in a shared folder with the sticky bit: not written"
other_link="Another user's symbolic link, in a folder others may write: not followed"

# --- Finding: names another user made in a sticky shared folder ----------

plant_file() {  # a 0666 file of the attacker's
  as "$attacker" 000 bash -c 'echo "the attacker planted this" > "$0"; chmod 0666 "$0"' "$1"
}
plant_hard_link() {  # a hard link to a file the attacker keeps
  as "$attacker" 000 bash -c 'echo "the attacker keeps this" > "$1"; chmod 0666 "$1"; ln "$1" "$0"' \
    "$1" "$work/attacker/kept"
}
plant_fifo() {  # a 0666 FIFO that the attacker reads
  as "$attacker" 000 mkfifo -m 0666 "$1"
  as "$attacker" 077 bash -c 'exec timeout 5 cat "$0" > "$1"' "$1" "$work/attacker/from-fifo" &
  reader=$!
}
plant_link() {  # a symbolic link to the victim's file
  as "$attacker" 000 ln -s "$home/race-target" "$1"
}

for kind in file hard_link fifo link; do
  part sticky || break
  out=$shared/out-$kind.txt
  reader=
  "plant_$kind" "$out"
  before=$(stat -c '%i %s %Y %a %U' "$out" 2> /dev/null || true)
  [[ $kind == link ]] && before=$(stat -L -c '%i %s %Y %a %U' "$out")
  tessolin_as_victim "$out"
  if [[ -n $reader ]]; then
    # The reader waits for a writer: one that writes nothing lets it end.
    timeout 3 bash -c ': > "$0"' "$out" || true
    wait "$reader" || true
  fi
  what="tessolin -d to another user's $kind in a sticky shared folder"
  if [[ $kind == link ]]; then
    refused "$what" "$other_link" || true
  else
    refused "$what" "$other_file" || true
  fi
  now=$(stat -c '%i %s %Y %a %U' "$out" 2> /dev/null || true)
  [[ $kind == link ]] && now=$(stat -L -c '%i %s %Y %a %U' "$out")
  [[ $now == "$before" ]] || fail "$what: the planted name changed ($before, now $now)"
  if stolen=$(attacker_reads_plain); then fail "$what: the attacker reads plain text in $stolen"; fi
  victim_files_unchanged || fail "$what: the victim's file changed"
  pass "$what: refused ($err)"
done

# marrowby --code writes record files whose names anyone can foretell.
if part code; then
  codes=$shared/codes
  mkdir "$codes"
  chmod 1777 "$codes"
  printf 'first\r\nsecond\r\n' > "$codes/platoon00.oob"
  printf 'third\r\n' > "$codes/platoon01.oob"
  printf 'fourth\r\n' > "$codes/platoon02.oob"
  printf 'sword\r\n' > "$codes/Weapon.pdt"
  chown "$victim:" "$codes"/*
  plant_file "$codes/platoon00.obx"
  plant_hard_link "$codes/platoon01.obx"
  reader=
  plant_fifo "$codes/platoon02.obx"
  status=0
  (cd "$codes" && as "$victim" 077 env -u DISPLAY -u WAYLAND_DISPLAY "$marrowby" --code 1 .) \
    > "$work/out" 2> "$work/err" < /dev/null || status=$?
  timeout 3 bash -c ': > "$0"' "$codes/platoon02.obx" || true
  wait "$reader" || true
  summary=$(cat "$work/out")
  what="marrowby --code with record names planted by another user in a sticky shared folder"
  expected_summary="could not write platoon00.obx ($other_file), platoon01.obx ($other_file), platoon02.obx ($other_file)"
  if [[ $status != 1 || $summary != *"$expected_summary"* ]]; then
    fail "$what: status $status, summary '$summary'"
  fi
  [[ $(cat "$codes/platoon00.obx") == "the attacker planted this" ]] || fail "$what: platoon00.obx changed"
  [[ $(cat "$work/attacker/kept") == "the attacker keeps this" ]] || fail "$what: the hard link's file changed"
  [[ ! -s $work/attacker/from-fifo ]] || fail "$what: the FIFO was written"
  [[ -f $codes/weapon.pdx ]] || fail "$what: the record file of its own name was not written"
  pass "$what: refused ($summary)"
fi

# --- Finding: the symbolic-link race ----------------------------------------

race() {  # race SYSCTL RUNS
  sysctl -q -w fs.protected_symlinks="$1"
  local name=$shared/race-$1.txt stop=$work/stop-$1 stolen=$work/attacker/stolen-$1
  as "$attacker" 077 "$work/flip_link" "$name" "$home/race-target" "$stolen" "$stop" \
    > "$work/turns-$1" &
  flipper_pid=$!
  # The attacker's program has made the name before the first run.
  for _ in $(seq 100); do [[ -e $name || -L $name ]] && break; sleep 0.05; done
  local run refusals=0 others=0 silent=0 written=0
  for run in $(seq "$2"); do
    tessolin_as_victim "$name"
    if [[ $status == 1 && ($err == *"$other_link"* || $err == *"$other_file"*) ]]; then
      refusals=$((refusals + 1))
    elif [[ $status == 0 ]]; then
      written=$((written + 1))
    elif [[ -z $err ]]; then
      silent=$((silent + 1))
    else
      others=$((others + 1))
      echo "    run $run: status $status: $err" >&2
    fi
  done
  touch "$stop"
  wait "$flipper_pid" || true
  flipper_pid=
  local what="the link race, fs.protected_symlinks=$1, $2 runs against $(cat "$work/turns-$1") turns"
  victim_files_unchanged || fail "$what: the victim's file was overwritten"
  [[ ! -s $stolen ]] || fail "$what: the attacker read what the victim wrote into its file"
  if stolen=$(attacker_reads_plain); then fail "$what: the attacker reads plain text in $stolen"; fi
  ((silent == 0)) || fail "$what: $silent failed runs said nothing"
  ((others == 0)) || fail "$what: $others runs failed for another reason than the attacker's name"
  ((refusals + written == $2)) || fail "$what: $refusals refused, $written written"
  pass "$what: $refusals refused, $written written where the name was free"
}
if part race; then
  cc -O2 -o "$work/flip_link" "$here/flip_link.c"
  race 0 300
  race 1 300
fi

# --- A 0666 file of another user's, in a folder everyone may write ----------

# No sticky bit: the file may be replaced, but the new one is the victim's,
# with no more than the umask allows, and the attacker's file keeps its
# content under the name the attacker kept.
if part drop; then
  as "$attacker" 000 bash -c 'echo planted > "$0"; chmod 0666 "$0"; ln "$0" "$1"' \
    "$drop/out.txt" "$work/attacker/kept-drop"
  tessolin_as_victim "$drop/out.txt"
  what="tessolin -d over another user's 0666 file in a folder everyone may write"
  if [[ $status != 0 ]]; then
    fail "$what: status $status: $err"
  else
    mode=$(stat -c '%a %U' "$drop/out.txt")
    [[ $mode == "600 $victim" ]] || fail "$what: the new file is '$mode', not '600 $victim'"
    cmp -s "$drop/out.txt" "$work/expected.txt" || fail "$what: not the plain text"
    [[ $(cat "$work/attacker/kept-drop") == planted ]] || fail "$what: the attacker's file was written"
    if as "$attacker" 077 cat "$drop/out.txt" > /dev/null 2>&1; then
      fail "$what: the attacker can read the new file"
    fi
    pass "$what: replaced by the victim's own file, mode $mode"
  fi
fi

# --- Temporary and backup names foretold from the process's number -------

# The victim's run says its number before it starts the program (exec keeps
# it); the attacker then takes every name that number would give.
if part names; then
  planted=$shared/names
  mkdir "$planted"
  chmod 1777 "$planted"
  echo "the victim's old output" > "$planted/out.txt"
  chown "$victim:" "$planted/out.txt"
  as "$attacker" 000 bash -c 'umask 000; : > "$0"; chmod 0666 "$0"' "$work/attacker/catch"
  mkfifo -m 0600 "$work/go"
  chown "$victim:" "$work/go"
  status=0
  as "$victim" 077 bash -c 'echo $$ > "$0/pid"; read -r _ < "$1"; exec "$2" -d -g 1 "$0/units.dat" "$3"' \
    "$home" "$work/go" "$tessolin" "$planted/out.txt" > /dev/null 2> "$work/err" &
  victim_run=$!
  for _ in $(seq 100); do [[ -s $home/pid ]] && break; sleep 0.05; done
  pid=$(cat "$home/pid")
  as "$attacker" 000 bash -c '
    for i in $(seq 0 99); do
      ln -s "$2" "$0/.out.txt.$1-$i.tmp"
      ln -s ".out.txt.$1-$i.old" "$0/.out.txt.$1-$i.old"
    done' "$planted" "$pid" "$work/attacker/catch"
  echo go > "$work/go"
  wait "$victim_run" || status=$?
  err=$(cat "$work/err")
  what="tessolin -d with every temporary and backup name of its process's number planted"
  if [[ $status != 0 ]]; then
    fail "$what: status $status: $err"
  else
    cmp -s "$planted/out.txt" "$work/expected.txt" || fail "$what: the output is not the plain text"
  fi
  [[ ! -s $work/attacker/catch ]] || fail "$what: a planted link was followed"
  [[ $(find "$planted" -name '.out.txt.*' -type l | wc -l) == 200 ]] ||
    fail "$what: the planted names changed"
  [[ -z $(find "$planted" -name '.out.txt.*' ! -type l) ]] || fail "$what: a temporary was left behind"
  pass "$what: written"
fi

# --- What users rely on -------------------------------------------------------

# The victim's own link in the sticky folder is followed, and stays a link.
if part rely; then
  as "$victim" 077 ln -s "$home/own-target" "$shared/own-link"
  as "$victim" 077 bash -c 'echo old > "$0"' "$home/own-target"
  tessolin_as_victim "$shared/own-link"
  what="tessolin -d through the victim's own link in a sticky shared folder"
  if [[ $status == 0 && -L $shared/own-link ]] && cmp -s "$home/own-target" "$work/expected.txt"; then
    pass "$what: followed"
  else
    fail "$what: status $status: $err"
  fi

  # A teammate's file in the group's folder, edited on purpose: replaced, and
  # with umask 002 the group may still read and write it.
  as "$attacker" 002 bash -c 'echo "the teammate wrote this" > "$0"' "$teamdir/notes.txt"
  status=0
  as "$victim" 002 "$tessolin" -d -g 1 "$home/units.dat" "$teamdir/notes.txt" 2> "$work/err" ||
    status=$?
  what="tessolin -d over a teammate's file in the group's folder"
  if [[ $status != 0 ]]; then
    fail "$what: status $status: $(cat "$work/err")"
  else
    got=$(stat -c '%a %G' "$teamdir/notes.txt")
    [[ $got == "664 $team" ]] || fail "$what: the new file is '$got', not '664 $team'"
    as "$attacker" 002 test -w "$teamdir/notes.txt" || fail "$what: the teammate may not write it"
    pass "$what: written, $got"
  fi
fi

# --- Names with control characters are printed escaped -------------------

if part escapes; then
  esc=$'\e[2J'
  status=0
  as "$victim" 077 "$tessolin" -d -g 1 "$shared/gone$esc" "$shared/out$esc" 2> "$work/err" || status=$?
  err=$(cat "$work/err")
  expected="tessolin: cannot open '$shared/gone'\$'\\033''[2J': No such file or directory"
  [[ $status == 1 && $err == "$expected" ]] ||
    fail "tessolin's message about a name with ESC [ 2 J: '$err' (expected '$expected')"
  status=0
  as "$victim" 077 env -u DISPLAY "$marrowby" --code 1 "$shared/gone$esc" > /dev/null 2> "$work/err" ||
    status=$?
  err=$(cat "$work/err")
  expected="marrowby: no such folder: '$shared/gone'\$'\\033''[2J'"
  [[ $status == 2 && $err == "$expected" ]] ||
    fail "marrowby's message about a folder named with ESC [ 2 J: '$err' (expected '$expected')"
  [[ $err != *$'\e'* ]] || fail "a raw ESC printed"
  pass "names with ESC [ 2 J printed escaped by both programs"
fi

if ((failures > 0)); then
  echo "$failures cases failed"
  exit 1
fi
echo "all cases passed"
