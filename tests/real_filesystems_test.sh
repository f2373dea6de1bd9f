#!/usr/bin/env bash
# Both built programs on the file systems their users keep data files on,
# each made in a small image and mounted as users meet it: ext4 by the
# kernel on a loop device; FAT, exFAT and NTFS through FUSE (fusefat,
# exfat-fuse, ntfs-3g), as where the kernel has no driver for them. The
# mounts belong to the user nobody, who runs the programs, as a desktop
# user's own mounts belong to them. On each, a table of cases: a new output,
# a replaced one, a hard-linked one where the file system has hard links,
# names outside ASCII, names as long as the file system takes, the file
# system full (with a hard-linked output too) and mounted read-only.
# Tessolin runs twice in each (piped answers, then `-e -g 1 IN OUT`),
# Marrowby once (`--code quendric FOLDER`). After every run each output is
# its old content or the new one from a run on the test's own folder, byte
# for byte, every name of a hard-linked output sees the same, the inputs
# are untouched, nothing is left beside them or in TMPDIR; status 0 means
# every output is new, and a failure is status 1 with the file and the
# expected reason.
#
# Mounting needs root, a loop device and /dev/fuse: where the machine lacks
# one, the file systems that need it are not tried and the test ends with
# status 77 (skipped, never passed) after saying why. Everything mounted or
# attached is let go on every way out.
#
# Usage: real_filesystems_test.sh TESSOLIN MARROWBY
set -euo pipefail
skipped_status=77
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: mounting file system images needs root; this runs as $(id -un)"
  exit $skipped_status
fi
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
source "$(dirname "$0")/fault_support.sh"

# file system  driver    hard links  names outside ASCII  longest name  reason when full
filesystems="
ext4           kernel    yes         kept                 bytes         No space left on device
fat            fusefat   no          refused              none          Operation not permitted
exfat          exfat     no          kept                 utf16         No space left on device
ntfs           ntfs-3g   yes         kept                 utf16:236     No space left on device
"
# fusefat takes no name outside ASCII (EPERM), and its write on a full
# file system fails with EPERM, not ENOSPC: the programs give the reason
# the file system gives.
# The longest name is 255 bytes on ext4 and 255 UTF-16 units on exFAT and
# NTFS (a name of 255 characters outside ASCII is longer than 255 bytes
# there); FAT's long names take a folder entry for every 13 characters, and
# fusefat corrupts a folder that grows past its first cluster (below), so
# FAT is not tried with them. After a colon, the longest name of a file
# that is replaced: ntfs-3g gives the old file a second name 19 units
# longer than its own while it renames over it, and a name longer than 255
# units comes out cut short (its length modulo 256) and stays, the old
# content under it, whoever renames.

# case         outputs there before  where
cases="
new            none                  new
replaced       old                   replaced
linked         old                   linked
names          old                   café
longest        none                  longest
full           old                   full
linked-full    short                 linked-full
read-only      old                   read-only
"
# The old outputs are longer than the new ones, and the short ones (their
# first 4 KiB) shorter: copied over a hard-linked output, new content that
# is longer needs room the full file system does not have.
# Tessolin's input and its two outputs (from the piped answers, from the
# options) in each case, by the names column of the file system table.
declare -A tessolin_names=(
  [ascii]='plain.dat out.dat out-quendric.dat'
  [kept]='données-ü.dat résultat-ü.dat résumé-é.dat'
  [refused]='plain.dat résultat-ü.dat résumé-é.dat'
)

tools=(mkfs.ext4 e2fsck mkfs.vfat fsck.fat fusefat mkfs.exfat fsck.exfat mount.exfat-fuse mkntfs ntfsfix
  ntfs-3g losetup mountpoint setpriv python3)
if ! command -v "${tools[@]}" > /dev/null; then
  for tool in "${tools[@]}"; do
    command -v "$tool" > /dev/null || echo "FAIL: $tool is not installed (bash scripts/deps.sh test)"
  done
  exit 1
fi

work=$(mktemp -d)
mounted=()   # mount points, the last mounted last
attached=()  # loop devices
cleanup() {
  local status=$? index
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    [[ -z ${mounted[index]} ]] || unmount "${mounted[index]}" || true
  done
  for device in "${attached[@]}"; do
    [[ -z $device ]] || losetup -d "$device" 2> /dev/null || echo "could not detach $device"
  done
  if ((status == 0 || status == skipped_status)); then
    fault_cleanup
  else
    echo "(the files are kept in $work)"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Unmounts FOLDER, trying again for a moment while it is busy, and as a
# last resort detaching it lazily so that no mount outlives the test.
unmount() {
  local folder=$1 try
  for ((try = 0; try < 20; try++)); do
    if umount "$folder" 2> "$work/umount.err"; then
      mounted=("${mounted[@]/"$folder"/}")
      return 0
    fi
    sleep 0.1
  done
  echo "umount $folder: $(cat "$work/umount.err"); detached lazily"
  umount -l "$folder" || return 1
  mounted=("${mounted[@]/"$folder"/}")
}

fault_setup "$work" "$tessolin" "$marrowby"
rm -rf "$work/tessolin-writable" "$work/tessolin-locked" "$work/marrowby-writable" "$work/marrowby-locked"
user_id=$(id -u "$unprivileged_user")
group_id=$(id -g "$unprivileged_user")
failures=0
skips=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs a program as the user in FOLDER: tessolin-answers IN OUT,
# tessolin-options IN OUT, or marrowby. Sets status, out and err.
run() {
  local how=$1 folder=$2 stdin=/dev/null
  local command=(timeout 60 env TMPDIR="$work/tmp" "${as_unprivileged[@]}")
  case $how in
    tessolin-answers)
      printf '%s\n%s\n1\n2\n' "$3" "$4" > "$work/answers"
      stdin=$work/answers
      command+=("$work/bin/tessolin") ;;
    tessolin-options) command+=("$work/bin/tessolin" -e -g 1 "$3" "$4") ;;
    marrowby) command+=("$work/bin/marrowby" --code quendric "$folder") ;;
  esac
  status=0
  (cd "$folder" && exec "${command[@]}") < "$stdin" > "$work/stdout" 2> "$work/stderr" || status=$?
  out=$(cat "$work/stdout")
  err=$(cat "$work/stderr")
}

# The new content of every output, from runs on the test's own folder.
mkdir "$work/reference"
cp "$work/data/plain.dat" "$work/reference/"
(cd "$work/data" && cp -- "${marrowby_sources[@]}" "$work/reference/")
chown -R "$unprivileged_user:$unprivileged_group" "$work/reference"
declare -A new_sum
run tessolin-answers "$work/reference" plain.dat out.dat
[[ $status == 0 && $out == *'Your file has been processed.'* && -z $err ]] ||
  { echo "FAIL: tessolin on the test's own folder: status $status: $err"; exit 1; }
run tessolin-options "$work/reference" plain.dat out-quendric.dat
[[ $status == 0 && -z $out && -z $err ]] ||
  { echo "FAIL: tessolin -e -g 1 on the test's own folder: status $status: $err"; exit 1; }
run marrowby "$work/reference"
[[ $status == 0 && -z $err ]] || { echo "FAIL: marrowby on the test's own folder: status $status: $out $err"; exit 1; }
marrowby_summary=$out
declare -A sums
sums_of "$work/reference" sums out.dat out-quendric.dat "${marrowby_outputs[@]}"
new_sum[answers]=${sums[out.dat]}
new_sum[options]=${sums[out-quendric.dat]}
for name in "${marrowby_outputs[@]}"; do new_sum[$name]=${sums[$name]}; done
sums_of "$work/data" sums plain.dat "${marrowby_sources[@]}"
tessolin_input_sum=${sums[plain.dat]}
declare -A source_sum
for name in "${marrowby_sources[@]}"; do source_sum[$name]=${sums[$name]}; done
mkdir "$work/short"
for name in out.dat "${marrowby_outputs[@]}"; do
  head -c 4096 "$work/old/$name" > "$work/short/$name"
done
chmod -R a+rX "$work/short"
declare -A old_sum
for before in old short; do
  sums_of "$work/$before" sums out.dat "${marrowby_outputs[@]}"
  for name in out.dat "${marrowby_outputs[@]}"; do old_sum[$before/$name]=${sums[$name]}; done
done
# What a run told by options finds where the piped answers wrote first.
old_sum[answers/options]=${new_sum[answers]}

# Makes the file system FS in IMAGE and attaches it to a loop device (into
# device). Returns 2 with the reason in skip_reason where the machine
# cannot attach one.
make_filesystem() {
  local fs=$1 image=$2
  truncate -s 64M "$image"
  case $fs in
    ext4) mkfs.ext4 -q -F -m 0 "$image" ;;
    # 8 KiB clusters, as on many USB sticks: every case's folder fits in one.
    # fusefat corrupts a folder that has grown past its first cluster when
    # a file is renamed in it (a stray "~NN" entry, a duplicate name
    # sharing another file's clusters; fsck.fat finds them), whichever
    # program renames.
    fat) mkfs.vfat -s 16 "$image" > /dev/null ;;
    exfat) mkfs.exfat "$image" > /dev/null ;;
    ntfs) mkntfs -F -Q -q "$image" 2> /dev/null ;;
  esac
  if ! device=$(losetup -f --show "$image" 2> "$work/losetup.err"); then
    skip_reason="cannot attach a loop device: $(cat "$work/losetup.err")"
    return 2
  fi
  attached+=("$device")
}
# Mounts DEVICE on FOLDER for the user, read-only with ro. Returns 2 with
# the reason in skip_reason where the machine does not let it, 1 on any
# other failure.
mount_filesystem() {
  local fs=$1 device=$2 folder=$3 mode=${4:-rw} ids="uid=$user_id,gid=$group_id"
  local options=$ids
  [[ $mode == ro ]] && options+=,ro
  case $fs in
    ext4) mount -t ext4 -o "$mode" "$device" "$folder" ;;
    # fusefat mounts read-only unless told rw+; blkdev makes it a block
    # device mount, which umount waits for.
    fat) fusefat -o "blkdev,fsname=$device,allow_other,$ids,$([[ $mode == ro ]] && echo ro || echo rw+)" \
           "$device" "$folder" ;;
    exfat) mount.exfat-fuse -o "$options" "$device" "$folder" ;;
    ntfs) ntfs-3g -o "$options" "$device" "$folder" ;;
  esac > "$work/mount.out" 2> "$work/mount.err" || true
  if mountpoint -q "$folder"; then
    mounted+=("$folder")
    [[ $fs == ext4 && $mode == rw ]] && chown "$unprivileged_user:$unprivileged_group" "$folder"
    return 0
  fi
  local said refused='permission denied|not permitted|must be superuser|only root'
  said=$(cat "$work/mount.out" "$work/mount.err")
  if grep -qiE "$refused" <<< "$said"; then
    skip_reason="the $fs mount is refused: $(grep -iE "$refused" <<< "$said" | head -n 1)"
    return 2
  fi
  said=$(tail -n 3 <<< "$said")
  echo "FAIL: $fs: cannot mount: $said"
  return 1
}

# Fills the case's folder: the inputs, the old outputs where the case has
# them, and a second name for Tessolin's first output and two record files
# in the linked case.
fill_case() {
  local folder=$1 before=$2 case_name=$3 input=$4 answers_out=$5 options_out=$6
  "${as_unprivileged[@]}" mkdir "$folder"
  "${as_unprivileged[@]}" cp "$work/data/plain.dat" "$folder/$input"
  (cd "$work/data" && "${as_unprivileged[@]}" cp -- "${marrowby_sources[@]}" "$folder/")
  if [[ $before != none ]]; then
    "${as_unprivileged[@]}" cp "$work/$before/out.dat" "$folder/$answers_out"
    "${as_unprivileged[@]}" cp "$work/$before/out.dat" "$folder/$options_out"
    (cd "$work/$before" && "${as_unprivileged[@]}" cp -- "${marrowby_outputs[@]}" "$folder/")
  fi
  if [[ $case_name == linked* ]]; then
    "${as_unprivileged[@]}" ln "$folder/$answers_out" "$folder/link-$answers_out"
    "${as_unprivileged[@]}" ln "$folder/platoon00.obx" "$folder/link-platoon00.obx"
    "${as_unprivileged[@]}" ln "$folder/weapon.pdx" "$folder/link-weapon.pdx"
  fi
  return 0
}

# check_run WHAT FOLDER BEFORE REASON LISTING ALLOWED ROLE/NAME...
# Checks the run just made in FOLDER: BEFORE is what the outputs held (none,
# old, short); REASON is empty for a run that must write every output, else
# the reason it must fail with; LISTING is what the folder held before, and
# ALLOWED what it may hold after. ROLE/NAME pairs name the outputs (role:
# answers, options, or the record file's own name); a second name of one,
# link-NAME, must see the same content.
check_run() {
  local what=$1 folder=$2 before=$3 reason=$4 listing=$5 allowed=$6
  shift 6
  local problems=() name role pair not_new=() extra
  local -A now
  local pairs=("$@") names=()
  for pair in "${pairs[@]}"; do names+=("${pair#*/}"); done
  local present=()
  for name in "${names[@]}"; do [[ -e $folder/$name ]] && present+=("$name"); done
  ((${#present[@]} == 0)) || sums_of "$folder" now "${present[@]}"
  for pair in "${pairs[@]}"; do
    role=${pair%%/*} name=${pair#*/}
    local old=none
    if [[ $before != none ]]; then
      old=${old_sum[$before/$role]:-${old_sum[$before/out.dat]}}
    fi
    if [[ ! -e $folder/$name ]]; then
      [[ $before == none ]] || problems+=("$name is gone")
      not_new+=("$name")
    elif [[ ${now[$name]} == "${new_sum[$role]}" ]]; then
      :
    elif [[ ${now[$name]} == "$old" ]]; then
      not_new+=("$name")
    else
      problems+=("$name is neither its old content nor the new ($(stat -c %s "$folder/$name") bytes)")
    fi
    if [[ -e $folder/link-$name ]]; then
      cmp -s "$folder/$name" "$folder/link-$name" || problems+=("link-$name differs from $name")
      [[ $(stat -c %h "$folder/$name") == 2 ]] || problems+=("$name has $(stat -c %h "$folder/$name") links, not 2")
    fi
  done
  # Nothing beside the outputs: the folder holds what it held, and the
  # case's outputs made.
  extra=$(comm -13 <(printf '%s\n' "$allowed" | sort -u) <(ls -A "$folder" | sort))
  [[ -z $extra ]] || problems+=("the folder holds more: $(tr '\n' ' ' <<< "$extra")")
  extra=$(comm -23 <(printf '%s\n' "$listing" | sort -u) <(ls -A "$folder" | sort))
  [[ -z $extra ]] || problems+=("gone from the folder: $(tr '\n' ' ' <<< "$extra")")
  [[ -z $(ls -A "$work/tmp") ]] || problems+=("TMPDIR holds: $(ls -A "$work/tmp" | tr '\n' ' ')")

  if [[ -z $reason ]]; then
    ((status == 0)) || problems+=("status $status")
    ((${#not_new[@]} == 0)) || problems+=("not new: ${not_new[*]}")
    [[ -z $err ]] || problems+=("a message: $err")
  elif ((status != 1)); then
    problems+=("status $status, not 1")
  elif [[ $what == tessolin* ]]; then
    ((${#not_new[@]} == 1)) || problems+=("status 1, but the output is new")
    local said="tessolin: cannot (open|write) '${names[0]//./\\.}': $reason\$"
    [[ $err =~ $said ]] ||
      problems+=("the message does not name '${names[0]}' and '$reason': $err")
  else
    ((${#not_new[@]} > 0)) || problems+=("status 1, but every record file is new")
    local named='[^ ]+ \([A-Z][^)]+\)'
    [[ $out =~ ^\ +[0-9]+\ lines\ coded\ for\ Quendric\;\ could\ not\ write\ $named(,\ $named)*$ ]] ||
      problems+=("the summary is '$out'")
    for name in "${not_new[@]}"; do
      [[ $out == *"$name ($reason)"* ]] || problems+=("$name is not new, but not named with '$reason'")
    done
    [[ -z $err ]] || problems+=("a message: $err")
  fi
  if [[ -z $reason && $what == marrowby* && $out != "$marrowby_summary" ]]; then
    problems+=("the summary is '$out', not '$marrowby_summary'")
  fi
  if [[ -z $reason && $what == tessolin-answers* && $out != *'Your file has been processed.'* ]]; then
    problems+=("no 'Your file has been processed.'")
  fi
  if ((${#problems[@]} > 0)); then
    fail "$what"
    printf '      %s\n' "${problems[@]}"
    echo "      status $status; stderr: ${err:0:300}"
    echo "      stdout: ${out: -300}"
    return 1
  fi
  echo "PASS: $what${reason:+ (status 1, '$reason' named)}"
}

# Runs the three runs of a case and checks them; the inputs must be
# untouched after them.
run_case() {
  local fs=$1 case_name=$2 folder=$3 before=$4 reason=$5
  local input answers_out options_out listing allowed pairs=() name
  read -r input answers_out options_out <<< "$6"
  listing=$(ls -A "$folder")
  allowed=$(printf '%s\n' "$listing" "$answers_out" "$options_out" "${marrowby_outputs[@]}")
  run tessolin-answers "$folder" "$input" "$answers_out"
  check_run "tessolin-answers $fs $case_name" "$folder" "$before" "$reason" "$listing" "$allowed" "answers/$answers_out" || true
  run tessolin-options "$folder" "$input" "$options_out"
  check_run "tessolin-options $fs $case_name" "$folder" "$before" "$reason" "$listing" "$allowed" "options/$options_out" || true
  if [[ $7 == yes ]]; then
    for name in "${marrowby_outputs[@]}"; do pairs+=("$name/$name"); done
    run marrowby "$folder"
    check_run "marrowby $fs $case_name" "$folder" "$before" "$reason" "$listing" "$allowed" "${pairs[@]}" || true
  fi
  sums_of "$folder" sums "$input" "${marrowby_sources[@]}"
  [[ ${sums[$input]} == "$tessolin_input_sum" ]] || fail "$fs $case_name: the input $input changed"
  for name in "${marrowby_sources[@]}"; do
    [[ ${sums[$name]} == "${source_sum[$name]}" ]] || fail "$fs $case_name: the source $name changed"
  done
}

# Names of LIMIT UNITS (bytes, or utf16: UTF-16 units), each after a label
# and a tab: ASCII, and names of two-, three- and four-byte characters (é,
# 漢, 😀), each with its characters starting at every byte offset within a
# character's length (ASCII letters before them), so that a name cut short
# at any byte falls inside a character in one of them; ASCII letters fill
# each to the limit.
longest_names() {
  python3 - "$1" "$2" <<'EOF'
import sys

units, limit = sys.argv[1], int(sys.argv[2])
def size(text):
    return len(text.encode('utf-8')) if units == 'bytes' else len(text.encode('utf-16-le')) // 2
for char in ['a', 'é', '漢', '😀']:
    width = len(char.encode('utf-8'))
    for offset in range(width if width > 1 else 1):
        name = 'x' * offset
        while size(name + char) <= limit:
            name += char
        name += 'y' * (limit - size(name))
        print('%s from byte %d\t%s' % (char, offset, name))
EOF
}

# Outputs whose names are as long as the file system takes, beside which
# every temporary must have a name it takes too: Tessolin makes each new
# (piped answers) and replaces it (options); Marrowby codes a folder of
# each longest name of characters at byte 0, new and then replaced (its
# record files' names are its own). LONGEST: UNITS[:LIMIT], the limit of a
# replaced file's name where it is not 255.
run_longest_names() {
  local fs=$1 root=$2 units=${3%%:*} replaced=255 folder=$2/longest label name listing pairs=()
  local record again before shorter sources
  [[ $3 == *:* ]] && replaced=${3#*:}
  "${as_unprivileged[@]}" mkdir "$folder"
  "${as_unprivileged[@]}" cp "$work/data/plain.dat" "$folder/"
  listing=$(ls -A "$folder")
  for record in "${marrowby_outputs[@]}"; do pairs+=("$record/$record"); done
  while IFS=$'\t' read -r label name && IFS=$'\t' read -r _ again <&3; do
    run tessolin-answers "$folder" plain.dat "$name"
    check_run "tessolin-answers $fs longest name, $label, new" "$folder" none "" "$listing" \
      "$listing"$'\n'"$name" "answers/$name" || true
    before=answers shorter=
    if [[ $again != "$name" ]]; then
      rm -f -- "$folder/$name"
      "${as_unprivileged[@]}" cp "$work/old/out.dat" "$folder/$again"
      before=old shorter=" ($replaced units)"
    fi
    run tessolin-options "$folder" plain.dat "$again"
    check_run "tessolin-options $fs longest name, $label, replaced$shorter" "$folder" "$before" "" \
      "$listing"$'\n'"$again" "$listing"$'\n'"$again" "options/$again" || true
    rm -f -- "$folder/$again"
    [[ $label == *' from byte 0' ]] || continue
    "${as_unprivileged[@]}" mkdir "$root/$name"
    (cd "$work/data" && "${as_unprivileged[@]}" cp -- "${marrowby_sources[@]}" "$root/$name/")
    sources=$(ls -A "$root/$name")
    run marrowby "$root/$name"
    check_run "marrowby $fs longest folder name, $label, new" "$root/$name" none "" "$sources" \
      "$(printf '%s\n' "$sources" "${marrowby_outputs[@]}")" "${pairs[@]}" || true
    (cd "$work/old" && "${as_unprivileged[@]}" cp -- "${marrowby_outputs[@]}" "$root/$name/")
    run marrowby "$root/$name"
    check_run "marrowby $fs longest folder name, $label, replaced" "$root/$name" old "" \
      "$(ls -A "$root/$name")" "$(ls -A "$root/$name")" "${pairs[@]}" || true
    rm -rf -- "${root:?}/$name"
  done < <(longest_names "$units" 255) 3< <(longest_names "$units" "$replaced")
}

started=$SECONDS
while read -r fs driver links names longest full_reason; do
  [[ -n $fs ]] || continue
  fs_started=$SECONDS
  if [[ $driver == kernel ]]; then
    if ! grep -qw "$fs" /proc/filesystems && ! modprobe "$fs" 2> /dev/null; then
      skips+=("$fs: the kernel has no $fs driver")
      continue
    fi
  elif [[ ! -c /dev/fuse ]]; then
    skips+=("$fs: no /dev/fuse for $driver")
    continue
  fi
  if [[ ! -e /dev/loop-control ]]; then
    skips+=("$fs: no loop devices (/dev/loop-control)")
    continue
  fi
  image=$work/$fs.img
  root=$work/mnt-$fs
  mkdir "$root"
  outcome=0
  make_filesystem "$fs" "$image" || outcome=$?
  ((outcome == 0)) && { mount_filesystem "$fs" "$device" "$root" || outcome=$?; }
  if ((outcome == 2)); then
    skips+=("$fs: $skip_reason")
    continue
  elif ((outcome != 0)); then
    failures=$((failures + 1))
    continue
  fi

  # Every case's folder is filled while the file system takes writes.
  declare -A case_folder=() case_before=() case_names=()
  while read -r case_name before where; do
    [[ -n $case_name ]] || continue
    [[ $case_name == linked* && $links == no ]] && continue
    [[ $case_name == longest && $longest == none ]] && continue
    kind=ascii
    if [[ $case_name == names ]]; then
      kind=$names
      # Where the file system refuses such names, only the outputs have
      # them, new in a plain folder: they must be refused and named.
      [[ $names == refused ]] && { where=names; before=none; }
    fi
    case_folder[$case_name]=$root/$where
    [[ $case_name == longest ]] && continue  # made as it is tried
    case_before[$case_name]=$before
    case_names[$case_name]=${tessolin_names[$kind]}
    read -r input answers_out options_out <<< "${tessolin_names[$kind]}"
    fill_case "$root/$where" "$before" "$case_name" "$input" "$answers_out" "$options_out"
  done <<< "$cases"

  while read -r case_name before where; do
    [[ -n $case_name && -n ${case_folder[$case_name]:-} ]] || continue
    folder=${case_folder[$case_name]}
    reason= marrowby_too=yes
    case $case_name in
      longest)
        run_longest_names "$fs" "$root" "$longest"
        continue ;;
      names)
        if [[ $names == refused ]]; then
          reason='Operation not permitted'
          marrowby_too=no  # its names are plain ASCII
        fi ;;
      full | linked-full)
        # Full but for 64 KiB: the first buffers of an output still fit.
        "${as_unprivileged[@]}" dd if=/dev/zero of="$root/filler" bs=64k status=none 2> /dev/null || true
        "${as_unprivileged[@]}" truncate -s -64K "$root/filler"
        reason=$full_reason ;;
      read-only)
        unmount "$root"
        mount_filesystem "$fs" "$device" "$root" ro || { failures=$((failures + 1)); continue; }
        reason='Read-only file system' ;;
    esac
    run_case "$fs" "$case_name" "$folder" "${case_before[$case_name]}" "$reason" "${case_names[$case_name]}" \
      "$marrowby_too"
    [[ $case_name == *full ]] && rm "$root/filler"
  done <<< "$cases"
  unmount "$root"
  # The file system as its own checker finds it after all the cases.
  case $fs in
    ext4) check=(e2fsck -fn "$device") ;;
    fat) check=(fsck.fat -n "$device") ;;
    exfat) check=(fsck.exfat -n "$device") ;;
    ntfs) check=(ntfsfix -n "$device") ;;
  esac
  "${check[@]}" > "$work/check.out" 2>&1 || fail "$fs: ${check[0]} finds faults: $(tail -n 5 "$work/check.out")"
  losetup -d "$device"
  attached=("${attached[@]/"$device"/}")
  echo "$fs: $((SECONDS - fs_started)) s"
done <<< "$filesystems"

echo "$((SECONDS - started)) s on the file systems"
if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
if ((${#skips[@]} > 0)); then
  printf 'SKIPPED: %s\n' "${skips[@]}"
  exit $skipped_status
fi
