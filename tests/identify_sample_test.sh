#!/usr/bin/env bash
# Identification reads a sample, not the file: --identify on a file of 1 GB
# (sparse, its first 200 KB text) reads no more than the first 64 KiB of it,
# as strace sees the program's reads; and -d -g auto reads its input once,
# the sample included.
# Usage: identify_sample_test.sh TESSOLIN
set -euo pipefail
tessolin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for ((i = 0; i < 4000; i++)); do
  printf 'Platoon %d holds the ridge north of the crossing, strength %d.\n' "$i" $((i * 7 % 120))
done > plain.txt
"$tessolin" -e -g 3 plain.txt text.dat
cp text.dat big.dat
truncate -s 1G big.dat

# The bytes that the program's read calls took from the file named $2 in
# the trace $1 (a descriptor is the file's from its open to its close).
bytes_read() {
  python3 - "$1" "$2" <<'PY'
import re, sys
trace, name = sys.argv[1], sys.argv[2]
fds, total, others = set(), 0, []
for line in open(trace):
    m = re.search(r'openat\(.*"([^"]*)".*= (\d+)$', line)
    if m and m.group(1).endswith(name):
        fds.add(int(m.group(2)))
        continue
    m = re.search(r'\b(read|pread64|readv|preadv|lseek)\((\d+),.*= (-?\d+)', line)
    if m and int(m.group(2)) in fds:
        if m.group(1) in ('read', 'pread64', 'readv', 'preadv'):
            total += max(0, int(m.group(3)))
        if m.group(1) != 'read':
            others.append(line.strip())
    m = re.search(r'close\((\d+)\)', line)
    if m:
        fds.discard(int(m.group(1)))
print(total)
for line in others:
    print(line, file=sys.stderr)
PY
}

trace_of() {  # the trace of the program run with arguments "$@"
  strace -f -qq -e trace=openat,read,pread64,readv,preadv,lseek,close -o trace "$tessolin" "$@"
}

trace_of --identify big.dat > said
[[ $(cat said) == "big.dat: enciphered for Jessamar"* ]] || fail "--identify said: $(cat said)"
read_big=$(bytes_read trace big.dat)
((read_big <= 65536)) || fail "--identify read $read_big bytes of the 1 GB file, more than its 64 KiB sample"
((read_big > 0)) || fail "--identify read nothing of the 1 GB file"
echo "--identify on 1 GB read $read_big bytes of it"

trace_of -d -g auto text.dat back.dat
read_text=$(bytes_read trace text.dat 2> others)
size=$(stat -c %s text.dat)
((read_text == size)) || fail "-d -g auto read $read_text bytes of a file of $size"
[[ ! -s others ]] || fail "-d -g auto read the file again: $(head -3 others)"
cmp -s back.dat <(sed 's/$/\r/' plain.txt) || fail "-d -g auto did not give the plain text back"

((failures == 0)) && echo "PASS: identification reads a sample, and the pass reads its input once"
exit $((failures > 0))
