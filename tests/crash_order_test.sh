#!/usr/bin/env bash
# The order of the system calls that replace an existing output, as strace
# shows them for both programs run as users run them: a crash at any moment
# must leave the old file or the new one, so
# - a temporary that takes an output's name (rename, or linkat of an unnamed
#   one) has had its last byte written before a sync that succeeded;
# - an output with a second hard link, written over in place, has its space
#   reserved before its first byte changes, and is cut to length and synced
#   after its last byte and before it is closed;
# - every output was replaced one of these two ways;
# - a stop signal during that last copy (as the content is read back, or
#   between two of its blocks) puts the old content back and ends the run
#   by the signal; one as the file is cut to length lets it finish;
# - every folder that took a new name has been synced (fsync of the folder,
#   opened to read) after the last name it took and before the success text
#   is written or the program exits: Tessolin's dialogue, its options, an
#   output in a subfolder, and each folder of Marrowby's record files.
#
# Usage: crash_order_test.sh TESSOLIN MARROWBY
set -euo pipefail
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
tests=$(cd "$(dirname "$0")" && pwd)
command -v strace > /dev/null || { echo "FAIL: strace is not installed" >&2; exit 1; }
source "$(dirname "$0")/fault_support.sh"
work=$(mktemp -d)
trap 'if (($? == 0)); then fault_cleanup; else echo "(the files are kept in $work)"; fi' EXIT
fault_setup "$work" "$tessolin" "$marrowby"
failures=0

calls=openat,open,creat,linkat,link,rename,renameat,renameat2,write,pwrite64,writev,fdatasync,fsync,close,ftruncate,fallocate,exit_group

# check_trace TRACE HOW NAME...: HOW is "rename" (a synced temporary takes
# each name) or "in-place" (each named file is written over and synced).
check_trace() {
  PYTHONPATH=$tests python3 - "$@" <<'EOF'
import os, re, sys

from strace_calls import calls

trace, how, names = sys.argv[1], sys.argv[2], sys.argv[3:]

def base(path):
    return path.rsplit('/', 1)[-1]

class File:
    def __init__(self, name):
        self.name, self.writes, self.dirty, self.reserved = name, 0, False, False
        self.cut = False
        self.problems = []

open_files = {}     # fd -> File
by_name = {}        # the temporary's name -> File, once it has one
replaced = {}       # output name -> how
problems = []

for c in calls(trace):
    if c.failed:
        continue
    name, args, result = c.name, c.args, c.result
    strings = [os.fsdecode(s) for s in c.strings()]
    fd = c.number(0)
    if name in ('openat', 'open', 'creat'):
        path = strings[0] if strings else ''
        # A file held by a descriptor (O_PATH), opened again through /proc.
        held = re.match(r'/proc/self/fd/(\d+)$', path)
        if held and int(held.group(1)) in open_files:
            open_files[result] = File(open_files[int(held.group(1))].name)
            open_files[result].temporary = False
            continue
        temporary = 'O_TMPFILE' in args or ('O_EXCL' in args and base(path).startswith('.'))
        if temporary or base(path) in names:
            open_files[result] = File(path if not temporary else None)
            open_files[result].temporary = temporary
            if temporary and 'O_TMPFILE' not in args:
                by_name[path] = open_files[result]
    elif name in ('write', 'writev', 'pwrite64') and fd in open_files:
        f = open_files[fd]
        if f.temporary is False and not f.reserved:
            f.problems.append('%s written before its space was reserved' % f.name)
        f.writes += 1
        f.dirty = True
    elif name == 'fallocate' and fd in open_files:
        open_files[fd].reserved = True
    elif name == 'ftruncate' and fd in open_files:
        open_files[fd].cut = True
        open_files[fd].dirty = True
    elif name in ('fdatasync', 'fsync') and fd in open_files:
        open_files[fd].dirty = False
    elif name == 'linkat':
        proc = re.match(r'/proc/self/fd/(\d+)$', strings[0]) if strings else None
        source = int(proc.group(1)) if proc else fd if 'AT_EMPTY_PATH' in args else None
        if source in open_files and len(strings) >= 2:
            f = open_files[source]
            by_name[strings[-1]] = f
            if f.dirty:
                problems.append('%s linked to a name before its last write was synced' % strings[-1])
    elif name == 'close' and fd in open_files:
        f = open_files.pop(fd)
        if f.temporary is False and f.writes:
            if f.dirty:
                problems.append('%s closed with bytes written after its last sync' % f.name)
            if not f.cut:
                problems.append('%s written over but never cut to length' % f.name)
            problems.extend(f.problems)
            replaced[base(f.name)] = 'in-place'
    elif name in ('rename', 'renameat', 'renameat2'):
        source, target = strings[0], strings[1]
        f = by_name.get(source)
        if base(target) in names:
            if f is None:
                problems.append('%s renamed over %s, which is not a temporary seen' % (source, target))
            elif f.dirty or f.writes == 0:
                problems.append('%s renamed over %s before its content was synced' % (source, target))
            else:
                replaced[base(target)] = 'rename'

for n in names:
    if replaced.get(n) != how:
        problems.append('%s: replaced %s, not by %s' % (n, replaced.get(n, 'never'), how))
for p in problems[:8]:
    print('      ' + p)
if len(problems) > 8:
    print('      and %d more' % (len(problems) - 8))
sys.exit(1 if problems else 0)
EOF
}

# check_folders_synced TRACE SUCCESS: every folder that a name was given
# in (rename, linkat) is synced after the last such name and before a write
# to standard output that holds SUCCESS, and before the program exits.
# Paths are taken as the program gave them, from the folder it ran in.
check_folders_synced() {
  python3 - "$@" <<'EOF'
import os, re, sys

trace, success = sys.argv[1], sys.argv[2]
call = re.compile(r'^(\d+) +(\w+)\((.*)\) += (-?\d+|\?)')

def folder(path):
    return os.path.normpath(os.path.dirname(path) or '.')

pending, folders, problems = set(), {}, []
for raw in open(trace):
    m = call.match(raw)
    if m and m.group(2) == 'exit_group':
        problems += ['exited before %s was synced' % f for f in sorted(pending)]
        pending.clear()
        continue
    if not m or m.group(4) == '?' or int(m.group(4)) < 0:
        continue
    name, args, result = m.group(2), m.group(3), int(m.group(4))
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
    fd = re.match(r'(\d+)', args)
    fd = int(fd.group(1)) if fd else None
    if name == 'openat' and 'O_DIRECTORY' in args and strings:
        folders[result] = os.path.normpath(strings[0])
    elif name == 'close' and fd in folders:
        del folders[fd]
    elif name in ('rename', 'renameat', 'renameat2', 'linkat') and strings:
        pending.add(folder(strings[-1]))
    elif name == 'fsync' and fd in folders:
        pending.discard(folders[fd])
    elif name in ('write', 'writev') and fd == 1 and strings and success in strings[0]:
        problems += ['the success text came before %s was synced' % f for f in sorted(pending)]
        pending.clear()
for p in problems:
    print('      ' + p)
sys.exit(1 if problems else 0)
EOF
}

# run_traced PROGRAM HOW [OUTPUT]: runs PROGRAM in its writable folder,
# Tessolin with its answers or, given an output, with options, and checks
# the order of its calls.
run_traced() {
  local program=$1 how=$2 label=$2
  shift 2
  local folder=$work/$program-writable
  local -n outputs=${program}_outputs
  local names=("${outputs[@]}") status=0 success
  local trace=(strace -f -qq -s 256 -o "$work/trace" -e trace=$calls)
  if [[ $program == tessolin && $# -gt 0 ]]; then
    names=("$(basename "$1")")
    label="$how, options, $1"
    # Told by options, it says nothing: only the exit must wait.
    success='(no success text)'
    (cd "$folder" && "${trace[@]}" "$work/bin/tessolin" -e -g 2 plain.dat "$1") \
      < /dev/null > "$work/stdout" 2> "$work/stderr" || status=$?
  elif [[ $program == tessolin ]]; then
    success='Your file has been processed.'
    (cd "$folder" && "${trace[@]}" "$work/bin/tessolin") \
      < "$folder/answers" > "$work/stdout" 2> "$work/stderr" || status=$?
  else
    success=' lines coded for '
    (cd "$folder" && "${trace[@]}" "$work/bin/marrowby" --code 1 .) \
      < /dev/null > "$work/stdout" 2> "$work/stderr" || status=$?
  fi
  if ((status != 0)); then
    echo "FAIL: $program, $label: status $status: $(cat "$work/stderr")"
    failures=$((failures + 1))
  elif check_trace "$work/trace" "$how" "${names[@]}" &&
    check_folders_synced "$work/trace" "$success"; then
    echo "PASS: $program, $label: every output's content synced before it took its place," \
      "and its folder after it and before the success"
  else
    echo "FAIL: $program, $label"
    failures=$((failures + 1))
  fi
}

for program in tessolin marrowby; do
  declare -n outputs=${program}_outputs
  folder=$work/$program-writable
  run_traced "$program" rename
  if [[ $program == tessolin ]]; then
    # Told by options, over the old file and into a new one in a subfolder.
    restore_old tessolin writable
    run_traced tessolin rename out.dat
    mkdir "$folder/sub"
    run_traced tessolin rename sub/out.dat
    rm -r "$folder/sub"
  fi
  # A second name for every output: it is written over in place.
  restore_old "$program" writable
  mkdir "$work/links-$program"
  for name in "${outputs[@]}"; do ln "$folder/$name" "$work/links-$program/$name"; done
  run_traced "$program" in-place
  unset -n outputs
done

# A stop signal that lands in the last step of the copy over a hard-linked
# output (strace delivers it as the file is cut to length) comes too late to
# keep the old content: the run must finish and say so, not claim by its
# status that the old file was kept.
folder=$work/tessolin-writable
restore_old tessolin writable
status=0
(cd "$folder" && strace -f -qq -o /dev/null -e trace=ftruncate -e inject=ftruncate:signal=TERM \
  "$work/bin/tessolin") < "$folder/answers" > "$work/stdout" 2> "$work/stderr" || status=$?
if ((status == 0)) && grep -q 'Your file has been processed.' "$work/stdout" &&
  cmp -s "$folder/out.dat" "$work/links-tessolin/out.dat" &&
  ! cmp -s "$folder/out.dat" "$work/old/out.dat"; then
  echo "PASS: tessolin, a stop signal during the last step of the copy over: the run finishes"
else
  echo "FAIL: tessolin, a stop signal during the last step of the copy over: status $status: $(cat "$work/stderr")"
  failures=$((failures + 1))
fi

# stopped_with_old_content WHAT STRACE_ARGUMENTS...: Tessolin's dialogue
# over the hard-linked output, run under strace with the arguments given
# (which inject a TERM), must end by the signal with the old content under
# every name and no file of its own left beside them.
stopped_with_old_content() {
  local what=$1 status=0
  shift
  restore_old tessolin writable
  (cd "$folder" && strace -f -qq -o /dev/null "$@" "$work/bin/tessolin") \
    < "$folder/answers" > "$work/stdout" 2> "$work/stderr" || status=$?
  if ((status == 143)) && cmp -s "$folder/out.dat" "$work/old/out.dat" &&
    cmp -s "$work/links-tessolin/out.dat" "$work/old/out.dat" &&
    [[ -z $(find "$folder" "$work/links-tessolin" -name '.*' ! -name . -print -quit) ]]; then
    echo "PASS: tessolin, a stop signal $what: the old content is put back"
  else
    echo "FAIL: tessolin, a stop signal $what: status $status: $(cat "$work/stderr")"
    failures=$((failures + 1))
  fi
}

# A stop signal that lands while the new content is being copied over the
# hard-linked output (strace delivers it as the content set aside or the new
# one is read back).
stopped_with_old_content "during the copy over" -e trace=pread64 -e inject=pread64:signal=TERM:when=2+

# A stop signal that lands between two blocks of that copy (strace delivers
# it as the first block or a middle one is written over the hard-linked
# output): the copy goes no further. A clean run's trace says which writes
# are the copy's: those to the output opened for writing.
restore_old tessolin writable
(cd "$folder" && strace -f -qq -o "$work/trace" -e trace=openat,pwrite64 "$work/bin/tessolin") \
  < "$folder/answers" > /dev/null 2>&1
blocks=($(PYTHONPATH=$tests python3 - "$work/trace" <<'EOF'
import sys

from strace_calls import calls

# The output is looked at once (O_PATH) and then opened again through /proc.
held, output, count, blocks = None, None, 0, []
for call in calls(sys.argv[1]):
    if call.name == 'openat' and call.path(1) == b'out.dat' and 'O_PATH' in call.argument(2):
        held = int(call.result)
    elif (call.name == 'openat' and call.path(1) == b'/proc/self/fd/%d' % (held or -1) and
          'O_RDWR' in call.argument(2)):
        output = int(call.result)
    elif call.name == 'pwrite64':
        count += 1
        if call.number(0) == output:
            blocks.append(count)
print(' '.join(map(str, blocks)))
EOF
))
if ((${#blocks[@]} < 3)); then
  echo "FAIL: tessolin, the copy over a hard-linked output: ${#blocks[@]} blocks written, not several"
  failures=$((failures + 1))
else
  for when in "${blocks[0]}" "${blocks[${#blocks[@]} / 2]}"; do
    stopped_with_old_content "between the blocks of the copy over (write $when of ${blocks[*]})" \
      -e trace=pwrite64 -e inject=pwrite64:signal=TERM:when=$when
  done
fi

if ((failures > 0)); then
  echo "$failures cases failed"
  exit 1
fi
