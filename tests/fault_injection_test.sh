#!/usr/bin/env bash
# Both programs, run as users run them, under I/O failures injected with
# libfiu (fiu-run -x) into the program alone: a table of failure points, each
# in a folder the user may write and in one where only the files may be
# written. Before every run the outputs hold known old content; after it
# each output must be the old content or the new one (from a clean run),
# byte for byte, with no stray file beside it or in TMPDIR and the inputs
# untouched; exit status 0 must mean every output is new; a failure must be
# named, with its reason, on standard error (Tessolin) or in the summary
# (Marrowby). Short reads and writes, and calls cut short by a signal
# (EINTR), must change nothing; a temporary that cannot be removed must be
# named. Seeds are fixed (FIU_PRNG_SEED and a pinned errno), so a run that
# fails here fails the same way again.
#
# Syncing the folder of a new name (fsync) comes once the new content is in
# place: its failure leaves the new output, and the message or the summary
# must say that it is in place.
#
# Where the folder takes no new file the new content is made whole in
# scratch and then copied over the old file; an I/O error during that last
# copy puts back the old content, which was set aside first, and tries again
# while putting it back fails (as the same injected fault may make it).
# Only where it keeps failing may an output be neither old nor new: it must
# then be named as not written, with the name under which its old content
# is kept, which must hold it byte for byte.
#
# Usage: fault_injection_test.sh TESSOLIN MARROWBY [PROGRAM [KIND]]
# With PROGRAM (tessolin or marrowby), that program's runs alone; with KIND
# (writable or locked) too, its runs in that kind of folder alone.
set -euo pipefail
tessolin=$(realpath "$1")
marrowby=$(realpath "$2")
programs=(tessolin marrowby)
case ${3:-} in
  '') ;;
  tessolin | marrowby) programs=("$3") ;;
  *) echo "fault_injection_test.sh: no such program: $3" >&2; exit 2 ;;
esac
kinds=(writable locked)
case ${4:-} in
  '') ;;
  writable | locked) kinds=("$4") ;;
  *) echo "fault_injection_test.sh: no such kind of folder: $4" >&2; exit 2 ;;
esac
command -v fiu-run > /dev/null || { echo "FAIL: fiu-run (Debian fiu-utils) is not installed" >&2; exit 1; }
source "$(dirname "$0")/fault_support.sh"
# The faults are injected, so no disk is needed: in memory, where there is
# room, the syncs cost nothing.
if [[ -d /dev/shm && -w /dev/shm ]]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'if (($? == 0)); then fault_cleanup; else echo "(the files are kept in $work)"; fi' EXIT
fault_setup "$work" "$tessolin" "$marrowby"
failures=0

# point                       errno  tessolin-p  marrowby-p  runs  must fail in
#                                                                  (w writable, l locked)
table="
posix/io/oc/open              EMFILE  0.15        0.015       8     wl
posix/io/oc/open              EACCES  0.15        0.015       6     wl
posix/io/rw/read              EIO     0.08        0.02        8     wl
posix/io/rw/pread             EIO     0.3         0.05        6     --
posix/io/rw/write             ENOSPC  0.04        0.03        8     w-
posix/io/rw/pwrite            ENOSPC  0.05        0.01        8     -l
posix/io/sync/fdatasync       EIO     0.5         0.03        6     wl
posix/io/sync/fsync           EIO     0.5         0.5         6     w-
posix/io/oc/close             EIO     0.3         0.02        6     --
posix/io/dir/rename           EIO     0.5         0.03        6     w-
posix/io/rw/ftruncate         EIO     0.5         0.05        6     -l
posix/io/rw/read/reduce       -       0.5         0.5         4     --
posix/io/rw/write/reduce      -       0.5         0.5         4     --
posix/io/rw/pread/reduce      -       0.5         0.5         4     --
posix/io/rw/pwrite/reduce     -       0.5         0.5         4     --
posix/io/rw/read              EINTR   0.3         0.3         3     --
posix/io/rw/write             EINTR   0.3         0.3         3     --
posix/io/rw/pread             EINTR   0.3         0.3         3     --
posix/io/rw/pwrite            EINTR   0.3         0.3         3     --
"
declare -A errno_number=([EIO]=5 [EINTR]=4 [EACCES]=13 [EMFILE]=24 [ENOSPC]=28)

declare -A old_sum new_sum input_sum listing summary sums old_sums
tessolin_inputs=(plain.dat answers)
marrowby_inputs=("${marrowby_sources[@]}")

# Runs PROGRAM as the user of KIND in its folder, under fiu-run with the
# options given; sets status, and leaves what it said in $work/stdout and
# $work/stderr.
run_program() {
  local program=$1 kind=$2 seed=$3
  shift 3
  local command=(timeout 30 env FIU_PRNG_SEED="$seed" TMPDIR="$work/tmp") stdin=/dev/null
  [[ $kind == locked ]] && command+=("${as_unprivileged[@]}")
  command+=(fiu-run -x -f '' "$@" "$work/bin/$program")
  if [[ $program == tessolin ]]; then
    stdin=$work/$program-$kind/answers
  else
    command+=(--code quendric .)
  fi
  status=0
  (cd "$work/$program-$kind" && exec "${command[@]}") < "$stdin" > "$work/stdout" 2> "$work/stderr" ||
    status=$?
}

# The name under which a failed copy over in place kept the old content of
# the output NAME, as the message (Tessolin) or the summary (Marrowby) gives
# it; nothing where none is given.
kept_name() {  # PROGRAM NAME TEXT
  if [[ $1 == tessolin ]]; then
    [[ $3 =~ "cannot write '$2': "[^$'\n']*"; its old content could not be put back ("[^\)]*") and is kept in '"([^\']+)"'" ]] ||
      return 0
  else
    [[ $3 =~ "$2 ("[^\)]*"; its old records could not be put back ("[^\)]*") and are kept in "([^\)]+)")" ]] ||
      return 0
  fi
  echo "${BASH_REMATCH[1]}"
}

# Clean runs: the expected new content, the same in both folders.
for program in "${programs[@]}"; do
  declare -n outputs=${program}_outputs inputs=${program}_inputs
  sums_of "$work/old" old_sums "${outputs[@]}"
  for name in "${outputs[@]}"; do old_sum[$program/$name]=${old_sums[$name]}; done
  for kind in writable locked; do
    run_program "$program" "$kind" 1
    if ((status != 0)); then
      echo "FAIL: $program, $kind folder, no fault: status $status: $(cat "$work/stderr")"
      exit 1
    fi
    sums_of "$work/$program-$kind" sums "${outputs[@]}"
    for name in "${outputs[@]}"; do
      if [[ ${sums[$name]} == "${old_sums[$name]}" ]]; then
        echo "FAIL: $program, $kind folder, no fault: $name still holds its old content"
        exit 1
      fi
      if [[ $kind == locked && ${sums[$name]} != "${new_sum[$program/$name]}" ]]; then
        echo "FAIL: $program: $name differs between the writable and the locked folder"
        exit 1
      fi
      new_sum[$program/$name]=${sums[$name]}
      cp "$work/$program-$kind/$name" "$work/data/$name.new"
    done
    summary[$program]=$(cat "$work/stdout")
    listing[$program-$kind]=$(ls -A "$work/$program-$kind")
  done
  sums_of "$work/data" sums "${inputs[@]}"
  for name in "${inputs[@]}"; do input_sum[$program/$name]=${sums[$name]}; done
  unset -n outputs inputs
done
if [[ -n ${summary[tessolin]+set} ]]; then
  tessolin_done=$(grep -c 'Your file has been processed.' <<< "${summary[tessolin]}" || true)
  ((tessolin_done == 1)) || { echo "FAIL: tessolin's clean run did not say it processed the file"; exit 1; }
fi
marrowby_summary=${summary[marrowby]:-}
# "  N lines coded for Quendric; could not read A (REASON), B (REASON); could
# not write C (REASON)".
# (A torn record file's reason holds one more "(REASON)".)
named='[^ ]+ \([A-Z][^()]*(\([^()]*\)[^()]*)?\)'
failed_summary="^ +[0-9]+ lines coded for Quendric(; could not (read|write) $named(, $named)*)+\$"

# Checks one run of PROGRAM in KIND; prints what is wrong and returns 1, or
# sets outcome (new, failed, torn) and returns 0.
check_run() {
  local program=$1 kind=$2 mode=$3 folder=$work/$program-$kind name kept
  local -n outputs=${program}_outputs inputs=${program}_inputs
  local out err problems=() not_new=() torn=()
  local -A kept_old=()
  out=$(cat "$work/stdout")
  err=$(cat "$work/stderr")
  # Old content kept where it could not be put back, byte for byte; gone
  # from the folders once checked.
  for name in "${outputs[@]}"; do
    kept=$(kept_name "$program" "$name" "$err"$'\n'"$out")
    [[ -n $kept ]] || continue
    [[ $kept == /* ]] || kept=$folder/$kept
    if cmp -s "$kept" "$work/old/$name"; then
      kept_old[$name]=1
    else
      problems+=("$name: what is kept in $kept is not its old content")
    fi
    rm -f "$kept"
  done
  sums_of "$folder" sums "${outputs[@]}" "${inputs[@]}"
  for name in "${inputs[@]}"; do
    [[ ${sums[$name]} == "${input_sum[$program/$name]}" ]] || problems+=("the input $name changed")
  done
  for name in "${outputs[@]}"; do
    if [[ ${sums[$name]} == "${new_sum[$program/$name]}" ]]; then
      continue
    elif [[ ${sums[$name]} == "${old_sum[$program/$name]}" ]]; then
      not_new+=("$name")
    elif [[ -n ${kept_old[$name]:-} ]]; then
      not_new+=("$name")
      torn+=("$name")
    else
      problems+=("$name is neither the old content nor the new ($(stat -c %s "$folder/$name") bytes)")
    fi
  done
  [[ $(ls -A "$folder") == "${listing[$program-$kind]}" ]] ||
    problems+=("the folder holds: $(ls -A "$folder" | tr '\n' ' ')")
  [[ -z $(ls -A "$work/tmp") ]] || problems+=("TMPDIR holds: $(ls -A "$work/tmp" | tr '\n' ' ')")

  if ((status == 0)); then
    ((${#not_new[@]} == 0)) || problems+=("status 0, but not new: ${not_new[*]}")
    [[ -z $err ]] || problems+=("status 0 with a message: $err")
    if [[ $program == tessolin ]]; then
      [[ $out == *'Your file has been processed.'* ]] || problems+=("status 0 without 'Your file has been processed.'")
    else
      [[ $out == "$marrowby_summary" ]] || problems+=("status 0 with the summary '$out'")
    fi
  elif ((status != 1)); then
    problems+=("status $status")
  elif [[ $mode == same ]]; then
    problems+=("status 1, though only short or interrupted calls were injected: $err $out")
  elif [[ $program == tessolin ]]; then
    # Every line says what failed and why: "File could not be opened." and
    # "tessolin: ...: REASON".
    # Where standard output failed from its first prompt and standard error
    # failed too, nothing can be said; the output must then be the new one.
    if [[ -n $err || -n $out ]] || ((${#not_new[@]} > 0)); then
      [[ -n $err ]] || problems+=("status 1 without a message")
    fi
    while IFS= read -r line; do
      [[ -z $err || $line == 'File could not be opened.' || $line =~ ^tessolin:\ .+:\ [A-Z][^:]+$ ]] ||
        problems+=("unexpected message: $line")
    done <<< "$err"
    if ((${#not_new[@]} > 0)); then
      [[ $err == *"'out.dat'"* || $err == *"'plain.dat'"* ]] ||
        problems+=("out.dat kept its old content, but no message names a file: $err")
    fi
    if ((${#torn[@]} > 0)); then
      [[ $err == *"cannot write 'out.dat': "* ]] || problems+=("out.dat part written, but not named: $err")
    fi
    # A failure once the new content was in place (its folder not synced)
    # must say so.
    if ((${#not_new[@]} == 0)) && [[ $err == *"'out.dat'"* && $err != *"the new content is in place"* ]]; then
      problems+=("out.dat is new, but the message does not say so: $err")
    fi
  else
    if [[ -n $err ]]; then
      # Only a failing standard output is said there, and it takes the summary.
      [[ $err =~ ^marrowby:\ write\ error:\ [A-Z][^:]+$ ]] || problems+=("unexpected message: $err")
    else
      [[ $out =~ $failed_summary ]] ||
        problems+=("status 1 with the summary '$out'")
      local index
      for ((index = 0; index < ${#outputs[@]}; index++)); do
        name=${outputs[index]}
        [[ " ${not_new[*]} " == *" $name "* ]] || continue
        [[ $out == *"${marrowby_sources[index]} ("* || $out == *"$name ("* ]] || problems+=("$name is not new, but the summary names neither it nor its source: $out")
      done
      for name in "${torn[@]}"; do
        [[ $out == *"write"*"$name ("* ]] || problems+=("$name part written, but not named as not written: $out")
      done
      # A record file named as not written though it is new must say that
      # its new records are in place.
      for name in "${outputs[@]}"; do
        [[ " ${not_new[*]} " != *" $name "* && $out =~ $name\ \(([^\)]*)\) ]] || continue
        [[ ${BASH_REMATCH[1]} == *"the new records are in place" ]] ||
          problems+=("$name is new, but the summary does not say so: $out")
      done
    fi
  fi
  if ((${#problems[@]} > 0)); then
    printf '      %s\n' "${problems[@]}"
    return 1
  fi
  if ((status == 0)); then
    outcome=new
  elif ((${#torn[@]} > 0)); then
    outcome=torn
  else
    outcome=failed
  fi
}

started=$SECONDS
seed_base=1000
while read -r point errno tessolin_p marrowby_p runs must_fail; do
  [[ -n $point ]] || continue
  seed_base=$((seed_base + 100))
  mode=fault
  [[ $point == */reduce || $errno == EINTR ]] && mode=same
  for program in "${programs[@]}"; do
    probability=${program}_p
    probability=${!probability}
    enable="enable_random name=$point,probability=$probability"
    [[ $errno == - ]] || enable+=",failinfo=${errno_number[$errno]}"
    for kind in "${kinds[@]}"; do
      declare -A count=([new]=0 [failed]=0 [torn]=0)
      case_ok=true
      for ((run = 0; run < runs; run++)); do
        seed=$((seed_base + run))
        restore_old "$program" "$kind"
        run_program "$program" "$kind" "$seed" -c "$enable"
        if check_run "$program" "$kind" "$mode"; then
          count[$outcome]=$((count[$outcome] + 1))
        else
          case_ok=false
          echo "      run: cd $work/$program-$kind && FIU_PRNG_SEED=$seed TMPDIR=$work/tmp" \
            "$([[ $kind == locked ]] && echo "${as_unprivileged[*]}") fiu-run -x -f '' -c '$enable' $work/bin/$program" \
            "$([[ $program == tessolin ]] && echo "< answers" || echo "--code quendric .")"
          echo "      status $status; stderr: $(head -c 300 "$work/stderr")"
          echo "      stdout: $(tail -c 300 "$work/stdout")"
        fi
      done
      flag=${must_fail:0:1}
      [[ $kind == locked ]] && flag=${must_fail:1:1}
      if $case_ok && [[ $flag != - ]] && ((count[failed] + count[torn] == 0)); then
        echo "      no run failed: the fault never landed"
        case_ok=false
      fi
      what="$program, $kind folder, $point ($errno, p=$probability): $runs runs, ${count[new]} new, ${count[failed]} failed and named"
      ((count[torn] == 0)) || what+=", ${count[torn]} torn and named, the old content kept"
      if $case_ok; then
        echo "PASS: $what"
      else
        echo "FAIL: $what"
        failures=$((failures + 1))
      fi
    done
  done
done <<< "$table"

# A temporary that cannot be removed is named, with its reason: every rename
# into place fails, and then every removal of a name too. The old outputs
# stay, with status 1, and each file left beside them is named in the
# message (Tessolin) or the summary (Marrowby) and holds the new content.
for program in "${programs[@]}"; do
  [[ " ${kinds[*]} " == *' writable '* ]] || break
  declare -n outputs=${program}_outputs
  restore_old "$program" writable
  run_program "$program" writable 1 -c 'enable name=posix/io/dir/rename,failinfo=5' \
    -c 'enable name=posix/io/dir/unlink,failinfo=5'
  folder=$work/$program-writable
  said=$(cat "$work/stderr" "$work/stdout")
  problems=()
  ((status == 1)) || problems+=("status $status")
  sums_of "$folder" sums "${outputs[@]}"
  for name in "${outputs[@]}"; do
    [[ ${sums[$name]} == "${old_sum[$program/$name]}" ]] || problems+=("$name is not its old content")
    left=$(cd "$folder" && compgen -G ".$name.*.tmp" || true)
    if [[ -z $left || $left == *$'\n'* ]]; then
      problems+=("no single temporary of $name is left: '$left'")
      continue
    fi
    cmp -s "$folder/$left" "$work/data/$name.new" || problems+=("$left does not hold the new $name")
    if [[ $program == tessolin ]]; then
      [[ $said == *"tessolin: cannot remove '$left': Input/output error"* ]] || problems+=("$left is not named")
    else
      [[ $said == *"could not remove "*"/$left (Input/output error)"* ]] || problems+=("$left is not named")
    fi
    rm -f "$folder/$left"
  done
  [[ $(ls -A "$folder") == "${listing[$program-writable]}" ]] ||
    problems+=("the folder holds: $(ls -A "$folder" | tr '\n' ' ')")
  if ((${#problems[@]} > 0)); then
    echo "FAIL: $program, writable folder, temporaries that cannot be removed:"
    printf '      %s\n' "${problems[@]}"
    echo "      said: $(head -c 600 <<< "$said")"
    failures=$((failures + 1))
  else
    echo "PASS: $program, writable folder, temporaries that cannot be removed are named"
  fi
  unset -n outputs
done

echo "$((SECONDS - started)) s of fault runs"
if ((failures > 0)); then
  echo "$failures cases failed"
  exit 1
fi
