"""The system calls of a trace written by `strace -f -o TRACE`, one Call each,
for the tests that judge what the programs asked of the file system.

    for call in strace_calls.calls(path):
        call.line, call.pid, call.name, call.args, call.result
        call.argument(i)      # the i-th argument's text, as strace wrote it
        call.number(i)        # that argument as an int (a descriptor, a size)
        call.path(i)          # that argument as the bytes of a C string
        call.strings()        # every quoted string in the arguments, decoded

A call that another thread interrupted is written in two lines
("<unfinished ...>", "<... NAME resumed>"); they come back as one. Lines
that are not calls (signals, exits) are left out."""
import re

_CALL = re.compile(r'^(\d+) +(\w+)\((.*)\) += (-?\d+|0x[0-9a-f]+|\?)')
_RESUMED = re.compile(r'^(\d+) +<\.\.\. \w+ resumed>(.*)$')
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
_ESCAPE = re.compile(rb'\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)', re.DOTALL)
_DATA_CALLS = {'read', 'pread64', 'readv', 'preadv', 'write', 'pwrite64', 'writev', 'pwritev',
               'pwritev2'}
_NAMED_ESCAPES = {b'n': b'\n', b't': b'\t', b'r': b'\r', b'v': b'\v', b'f': b'\f',
                  b'a': b'\a', b'b': b'\b'}


def decode(text):
    """The bytes that a string strace quoted stands for (its octal and hex
    escapes, and the C ones)."""
    def one(match):
        code = match.group(1)
        if code[:1] == b'x':
            return bytes([int(code[1:], 16)])
        if code[:1].isdigit():
            return bytes([int(code, 8)])
        return _NAMED_ESCAPES.get(code, code)
    return _ESCAPE.sub(one, text.encode('latin-1'))


def split_arguments(text):
    """The top-level arguments: commas inside strings, [arrays] and {structs}
    do not split."""
    parts, depth, quoted, start, i = [], 0, False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == '\\':
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in '[{(':
            depth += 1
        elif c in ']})':
            depth -= 1
        elif c == ',' and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


class Call:
    def __init__(self, line, pid, name, args, result, text):
        self.line = line        # its line in the trace, from 1
        self.pid = pid
        self.name = name
        self.args = args        # the arguments' text
        self.result = result    # an int, or None for "?" (a call that did not return)
        self.text = text        # the whole line
        self._arguments = None

    @property
    def failed(self):
        return self.result is None or self.result < 0

    def argument(self, index):
        if self._arguments is None:
            self._arguments = split_arguments(self.args)
        return self._arguments[index] if index < len(self._arguments) else ''

    def number(self, index):
        match = re.match(r'-?\d+', self.argument(index))
        return int(match.group(0)) if match else None

    def path(self, index):
        match = _STRING.match(self.argument(index))
        return decode(match.group(1)) if match else None

    def strings(self):
        return [decode(s) for s in _STRING.findall(self.args)]

    def __str__(self):
        """Its line, for a message, with the bytes that it reads or writes
        shortened."""
        text = ' '.join(self.text.split()[1:])
        if self.name in _DATA_CALLS:
            text = re.sub(r'"((?:[^"\\]|\\.){24})(?:[^"\\]|\\.)+"(\.\.\.)?', r'"\1"...', text)
        return 'line %d: %s' % (self.line, text)


def calls(path):
    pending = {}
    with open(path, encoding='latin-1') as trace:
        for number, raw in enumerate(trace, 1):
            raw = raw.rstrip('\n')
            if raw.endswith('<unfinished ...>'):
                pending[raw.split()[0]] = raw[: -len('<unfinished ...>')].rstrip()
                continue
            resumed = _RESUMED.match(raw)
            if resumed and resumed.group(1) in pending:
                raw = pending.pop(resumed.group(1)) + resumed.group(2)
            match = _CALL.match(raw)
            if not match:
                continue
            pid, name, args, result = match.groups()
            value = None if result == '?' else int(result, 0)
            yield Call(number, int(pid), name, args, value, raw)
