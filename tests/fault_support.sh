# Sourced by the fault-injection and crash-order tests: the files both
# programs work on, in a folder the user may write and in one they may not.
#
#   fault_setup WORK TESSOLIN MARROWBY
#       WORK/bin        copies of the programs that any user may run
#       WORK/old        the old outputs: out.dat and the 24 record files
#       WORK/tessolin-writable, WORK/tessolin-locked
#                       plain.dat (with a line longer than Tessolin's
#                       128 KiB buffer), answers (plain.dat -> out.dat,
#                       encrypt, Morvale II) and the old out.dat
#       WORK/marrowby-writable, WORK/marrowby-locked
#                       the 24 sources (several of Marrowby's 256 KiB
#                       buffers, a line longer than one) and the old records
#       WORK/tmp        TMPDIR for every run, which the user may write
#     A locked folder takes no new file, but its output files belong to the
#     user, who may write them. Run as root, the programs run there as the
#     user nobody (root ignores modes); otherwise as the user running the test.
#   as_unprivileged, unprivileged_user, unprivileged_group (unprivileged.sh)
#                             the words before a command that run it as the
#                             user of the locked folders; that user and group
#   restore_old PROGRAM KIND  gives the outputs in WORK/PROGRAM-KIND their old
#                             content back
#   tessolin_outputs, marrowby_outputs, marrowby_sources   the file names

tessolin_outputs=(out.dat)
marrowby_sources=()
marrowby_outputs=()
for ((index = 0; index < 23; index++)); do
  marrowby_sources+=("$(printf 'platoon%02d.oob' "$index")")
  marrowby_outputs+=("$(printf 'platoon%02d.obx' "$index")")
done
marrowby_sources+=(Weapon.pdt)
marrowby_outputs+=(weapon.pdx)
unset index

source "$(dirname "${BASH_SOURCE[0]}")/unprivileged.sh"

# The SHA-1 of each named file in FOLDER, into the associative array named
# second: sums_of FOLDER ARRAY NAME...
sums_of() {
  local folder=$1 line
  local -n into=$2
  shift 2
  into=()
  while read -r line; do
    into[${line#*  }]=${line%%  *}
  done < <(cd "$folder" && sha1sum -- "$@")
}

restore_old() {
  local program=$1 kind=$2
  local -n names=${program}_outputs
  (cd "$fault_work/old" && cp -- "${names[@]}" "$fault_work/$program-$kind/")
}

# Writes the inputs and the old outputs into WORK/data and WORK/old. Fixed
# content: every run of the test sees the same bytes.
fault_make_files() {
  python3 - "$1" <<'EOF'
import os, random, sys

work = sys.argv[1]
rng = random.Random(20240613)
printable = bytes(range(32, 127))

def text(n):
    return bytes(rng.choices(printable, k=n))

def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)

data, old = os.path.join(work, 'data'), os.path.join(work, 'old')

# Tessolin: LF and CR LF lines, tabs and bytes above 126, and one line far
# longer than the pass's buffer between shorter ones.
lines = [text(rng.randint(0, 400)) + b'\n' for _ in range(3000)]
lines.insert(1500, text(100) + b'\t\xe9' + text(300000) + b'\r\n')
lines += [text(rng.randint(0, 400)) + b'\r\n' for _ in range(2000)]
write(os.path.join(data, 'plain.dat'), b''.join(lines))
write(os.path.join(data, 'answers'), b'plain.dat\nout.dat\n1\n2\n')
# The old output is longer than the new one: a file not cut to length shows.
write(os.path.join(old, 'out.dat'), b''.join(b'old line %d\r\n' % i for i in range(110000)))

# Marrowby: three sources of several buffers (one line longer than a
# buffer), the rest small; CR and CR LF line ends, a last line without one.
for i in range(24):
    name = 'Weapon.pdt' if i == 23 else 'platoon%02d.oob' % i
    if i == 0:
        body = b''.join(text(rng.randint(0, 450)) + b'\r\n' for _ in range(2000))
    elif i == 1:
        body = text(100) + b'\r' + text(600000) + b'\r\n' + text(50) + b'\r'
    elif i == 2:
        body = b''.join(text(rng.randint(0, 450)) + b'\r' for _ in range(1500)) + text(20) + b'\n' + text(30)
    else:
        body = b''.join(text(rng.randint(0, 420)) + (b'\r\n' if k % 3 else b'\r')
                        for k in range(rng.randint(1, 40)))
    write(os.path.join(data, name), body)
    record = 'weapon.pdx' if i == 23 else 'platoon%02d.obx' % i
    # Some old record files longer than the new ones, some shorter.
    count = 30000 if i == 0 else 2000 if i % 8 == 0 else 3
    write(os.path.join(old, record), b''.join(b'old %s %d\r\n' % (record.encode(), k) for k in range(count)))
EOF
}

fault_setup() {
  fault_work=$1
  local tessolin=$2 marrowby=$3 kind
  chmod 755 "$fault_work"
  mkdir "$fault_work/bin" "$fault_work/data" "$fault_work/old" "$fault_work/tmp"
  cp "$tessolin" "$fault_work/bin/tessolin"
  cp "$marrowby" "$fault_work/bin/marrowby"
  chmod 755 "$fault_work/bin/tessolin" "$fault_work/bin/marrowby"
  fault_make_files "$fault_work"
  chmod -R a+rX "$fault_work/data" "$fault_work/old"
  chown "$unprivileged_user:$unprivileged_group" "$fault_work/tmp"
  chmod 700 "$fault_work/tmp"
  for kind in writable locked; do
    mkdir "$fault_work/tessolin-$kind" "$fault_work/marrowby-$kind"
    cp "$fault_work/data/plain.dat" "$fault_work/data/answers" "$fault_work/tessolin-$kind/"
    (cd "$fault_work/data" && cp -- "${marrowby_sources[@]}" "$fault_work/marrowby-$kind/")
    restore_old tessolin "$kind"
    restore_old marrowby "$kind"
  done
  # The locked folders' outputs are the user's; the folders are not theirs
  # to change.
  (cd "$fault_work/tessolin-locked" && chown "$unprivileged_user:$unprivileged_group" -- "${tessolin_outputs[@]}")
  (cd "$fault_work/marrowby-locked" && chown "$unprivileged_user:$unprivileged_group" -- "${marrowby_outputs[@]}")
  chmod 555 "$fault_work/tessolin-locked" "$fault_work/marrowby-locked"
}

# Lets the test's own clean-up remove the locked folders.
fault_cleanup() {
  [[ -n ${fault_work:-} && -d $fault_work ]] || return 0
  chmod -R u+w "$fault_work" 2>/dev/null || true
  rm -rf "$fault_work"
}
