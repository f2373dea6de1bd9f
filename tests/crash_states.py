"""Every state that a crash can leave the disk in during a run, built from
the run's system calls as `strace -f` recorded them, and each one checked
against the programs' promise: every output name leads to the old file or
the new one, whole; once the run has said it is done (a success text on
standard output, or the exit with status 0), only to the new one.

Usage:
  crash_states.py snapshot LISTING NAME...
      Before the run: notes which file each output name (and each other name
      of an output file) leads to, and its size, or that there is none.
  crash_states.py check TRACE LISTING --cwd FOLDER [--success TEXT]
                  [--in-place NAME]... [--mutate HOW --expect KIND]
      After the run. FOLDER is the run's current folder; TEXT is what the
      run writes to standard output when it is done; a NAME given with
      --in-place is copied over where it stands, and may be part old and
      part new while that copy lasts (between its first changing write and
      the sync after it is cut to length), and nowhere else. Exit status 0
      when every state keeps the promise, 1 when one does not (the first
      few are described), 2 when the trace cannot be checked: a call the
      model does not follow, or a model that ends other than the run did.
      With --mutate, the trace is changed first (drop-folder-sync: the
      syncs of folders left out; data-sync-after-rename: each temporary's
      sync moved after its rename; drop-in-place-sync: the sync after an
      in-place copy is cut to length left out), and the status is 0 only
      when the checker then finds a state of the failure KIND (old-after-done
      or neither): a self-test that a broken order cannot pass.

The model is ext4 with data=ordered and delayed allocation, its defaults,
taken at its weakest where the journal would promise more than POSIX:
1. A file's data and size changed since its last fsync or fdatasync may be
   lost at a crash, or kept in part, in any order: writeback picks pages
   on its own schedule, and delayed allocation leaves the size on the disk
   at what was last written back. A sync makes all of it durable.
2. A folder's entries (a name made by open, link or linkat, a rename, an
   unlink) are changed through the journal in the order they were made: a
   crash keeps some prefix of the changes made since the folder was last
   synced (a commit may come at any time). Only an fsync of that folder
   makes them durable: ext4 would also commit them with a sync of any other
   file, but POSIX does not promise that and not every file system does it.
   Folders are taken apart from each other.
3. Entries and data reach the disk apart: a rename can be kept while the
   renamed file's data is not. data=ordered writes a file's blocks before
   the commit that allocates them, but with delayed allocation they are
   not yet allocated when the rename commits; ext4's flush on a rename over
   a file is a heuristic, not counted on.
4. A file no kept entry names (an O_TMPFILE never linked) is gone.
Modes, owners and times are not followed: the promise is about content.
Data is tracked by version, not by bytes: a content is a list of pieces,
each from the file's content before the run or from one write call, so two
contents are the same when they came from the same writes.
Writes through a shared mapping are not seen; the programs make none."""
import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from strace_calls import calls  # noqa: E402

OLD_AFTER_DONE = 'old-after-done'  # the old file after the run said it was done
NEITHER = 'neither'                # neither the old file nor the new one
SHOWN = 5                          # states described in full
MUTATIONS = ('drop-folder-sync', 'data-sync-after-rename', 'drop-in-place-sync')


class CannotCheck(Exception):
    """A trace that the model cannot follow, or cannot change as asked."""


# Contents: tuples of pieces (source, start, length), where source is
# ('old', inode number), ('write', trace line) or 'zero' (a hole).

def length(content):
    return sum(piece[2] for piece in content)


def _join(pieces):
    joined = []
    for source, start, size in pieces:
        if size == 0:
            continue
        if joined and joined[-1][0] == source and joined[-1][1] + joined[-1][2] == start:
            joined[-1] = (source, joined[-1][1], joined[-1][2] + size)
        else:
            joined.append((source, start, size))
    return tuple(joined)


def _slice(content, begin, end):
    pieces, offset = [], 0
    for source, start, size in content:
        low, high = max(begin, offset), min(end, offset + size)
        if low < high:
            pieces.append((source, start + low - offset, high - low))
        offset += size
    return pieces


def resized(content, size):
    have = length(content)
    if size <= have:
        return _join(_slice(content, 0, size))
    return _join(list(content) + [('zero', 0, size - have)])


def written(content, offset, size, source):
    have = length(content)
    before = _slice(content, 0, offset) + ([('zero', 0, offset - have)] if offset > have else [])
    return _join(before + [(source, 0, size)] + _slice(content, offset + size, have))


class Change:
    """A change of a file's data: a write of `size` bytes at `offset`, or a
    new size (offset None)."""

    def __init__(self, call, offset, size):
        self.call, self.offset, self.size = call, offset, size

    def apply(self, content, part=1.0):
        if self.offset is None:
            return resized(content, self.size)
        return written(content, self.offset, int(self.size * part), ('write', self.call.line))


class Inode:
    def __init__(self, label, content=()):
        self.label = label
        self.content = content   # what the run sees
        self.durable = content   # what a crash keeps for certain
        self.pending = []        # the changes since the last sync
        self.in_place = False    # copied over where it stands (--in-place)
        self.copying = False     # its in-place copy is under way
        self.cut = False         # cut to length since its last write

    def change(self, change):
        self.content = change.apply(self.content)
        self.pending.append(change)
        if self.in_place:
            self.copying = True
            self.cut = change.offset is None

    # Whether this sync ends an in-place copy.
    def sync(self):
        ends_copy = self.copying and self.cut
        if ends_copy:
            self.copying = False
        self.durable, self.pending = self.content, []
        return ends_copy

    def crash_contents(self):
        """What a crash can leave of the content, each with how: every
        subset of the pending changes can reach the disk, each write whole
        or in part. Two kinds stand for the rest, as the check only asks
        whether a content is the old one, the new one or neither: writeback
        in order stopped by the crash (the first k changes kept, the next
        cut short), and out of order (all but one)."""
        changes = self.pending
        if not changes:
            yield self.content, None
            return
        yield self.content, 'all its changes since its last sync kept'
        yield self.durable, 'none of its %d changes since its last sync kept' % len(changes)
        for k, change in enumerate(changes):
            content = self.durable
            for kept in changes[:k]:
                content = kept.apply(content)
            if change.offset is not None:
                yield (change.apply(content, 0.5),
                       'its changes kept up to the write of line %d, which was cut short'
                       % change.call.line)
            for kept in changes[k + 1:]:
                content = kept.apply(content)
            yield content, 'all its changes kept but that of line %d' % change.call.line


class Folder:
    def __init__(self, path):
        self.path = path
        self.entries = {}   # name -> Inode, or None for a name known not to be there
        self.durable = {}   # the entries a crash keeps for certain
        self.pending = []   # (call, {name: Inode or None}) since the last sync

    def know(self, name, inode):
        """An entry that was there before the run."""
        self.entries[name] = self.durable[name] = inode

    def change(self, call, assignments):
        self.entries.update(assignments)
        self.pending.append((call, assignments))

    def sync(self):
        self.durable, self.pending = dict(self.entries), []

    def crash_entries(self):
        """The entries after each prefix of the changes since the last
        sync, with the changes undone."""
        entries = dict(self.durable)
        yield entries, self.pending
        for k, (_, assignments) in enumerate(self.pending):
            entries = dict(entries)
            entries.update(assignments)
            yield entries, self.pending[k + 1:]


class Description:
    """An open file description, which duplicated descriptors share."""

    def __init__(self, inode=None, folder=None, append=False):
        self.inode, self.folder, self.append, self.position = inode, folder, append, 0


class Model:
    """The file system and the run's descriptors, followed call by call.
    `roles` says for each call line what it was to the outputs, for the
    mutations: 'folder sync', ('data sync', inode), ('rename', inode),
    ('close', inode), 'copy sync'."""

    def __init__(self, listing, cwd, success_text, in_place):
        self.cwd = os.fsencode(os.path.abspath(cwd))
        self.success_text = success_text
        self.folders = {}
        self.descriptors = {}   # fd -> (Description, close-on-exec)
        self.done = None        # the call that said the run was done
        self.roles = {}
        self.outputs = []       # (Folder, name, path, old content or None)
        by_number = {}
        for entry in listing:
            path = os.fsencode(entry['path'])
            folder, name = self.place(path)
            if entry.get('inode') is None:
                folder.know(name, None)
                old = None
            else:
                inode = by_number.get(entry['inode'])
                if inode is None:
                    inode = by_number[entry['inode']] = Inode(
                        os.fsdecode(path), ((('old', entry['inode']), 0, entry['size']),))
                folder.know(name, inode)
                inode.in_place = inode.in_place or entry['path'] in in_place
                old = inode.content
            self.outputs.append((folder, name, path, old))
        self.first = {path: folder.entries[name] for folder, name, path, _ in self.outputs}
        self.before = {path: {name for name, inode in folder.entries.items() if inode}
                       for path, folder in self.folders.items()}

    # Names.

    def folder(self, path):
        if path not in self.folders:
            self.folders[path] = Folder(path)
        return self.folders[path]

    def place(self, path):
        parent, name = os.path.split(path)
        return self.folder(parent), name

    def resolve(self, call, dirfd_index, path):
        if path.startswith(b'/'):
            return os.path.normpath(path)
        where = call.argument(dirfd_index) if dirfd_index is not None else 'AT_FDCWD'
        if where == 'AT_FDCWD':
            base = self.cwd
        else:
            description = self.description(call, int(where))
            if description is None or description.folder is None:
                raise CannotCheck('%s: a path relative to a descriptor not followed' % call)
            base = description.folder.path
        return os.path.normpath(os.path.join(base, path)) if path else base

    def entry(self, path):
        """The file a name leads to in the run: an Inode, None (known not
        to be there), or a file from before the run that is no output."""
        folder, name = self.place(path)
        if name not in folder.entries:
            folder.know(name, Inode(os.fsdecode(path), ((('old', os.fsdecode(path)), 0, 0),)))
        return folder.entries[name]

    # Descriptors.

    def description(self, call, fd):
        held = self.descriptors.get(fd)
        return held[0] if held else None

    def opened(self, fd, description, flags):
        self.descriptors[fd] = (description, 'O_CLOEXEC' in flags)

    def inode(self, call, index=0):
        description = self.description(call, call.number(index))
        return description.inode if description else None

    # The calls.

    def follow(self, call):
        """Applies one call; returns whether it changed anything a crash
        could show, or the run's being done."""
        if call.failed and call.name != 'exit_group':
            return False
        handler = getattr(self, 'on_' + call.name, None)
        return bool(handler(call)) if handler else False

    def say_done(self, call):
        if self.done is None:
            self.done = call
            return True
        return False

    def on_exit_group(self, call):
        return call.number(0) == 0 and self.say_done(call)

    def on_execve(self, call):
        self.descriptors = {fd: held for fd, held in self.descriptors.items() if not held[1]}

    def on_clone(self, call):
        if 'CLONE_FILES' not in call.args:
            raise CannotCheck('%s: a second process, which the model does not follow' % call)

    on_clone3 = on_clone

    def on_fork(self, call):
        raise CannotCheck('%s: a second process, which the model does not follow' % call)

    on_vfork = on_fork

    def on_chdir(self, call):
        self.cwd = self.resolve(call, None, call.path(0))

    def on_fchdir(self, call):
        description = self.description(call, call.number(0))
        if description is None or description.folder is None:
            raise CannotCheck('%s: a folder not followed' % call)
        self.cwd = description.folder.path

    def on_openat(self, call, path_index=1, dirfd_index=0, flags=None):
        flags = call.argument(path_index + 1) if flags is None else flags
        fd = call.result
        # A file held by a descriptor, opened again through /proc: the same
        # file, whatever has its name by now.
        proc = re.fullmatch(rb'/proc/self/fd/(\d+)', call.path(path_index) or b'')
        if proc:
            held = self.description(call, int(proc.group(1)))
            if held is None or held.inode is None:
                raise CannotCheck('%s: a file not followed opened again' % call)
            self.opened(fd, Description(held.inode, append='O_APPEND' in flags), flags)
            return False
        path = self.resolve(call, dirfd_index, call.path(path_index))
        if 'O_TMPFILE' in flags:
            inode = Inode('an unnamed file in %s' % os.fsdecode(path))
            self.opened(fd, Description(inode), flags)
            return False
        if 'O_DIRECTORY' in flags or path in self.folders:
            self.opened(fd, Description(folder=self.folder(path)), flags)
            return False
        existing = self.entry(path)
        if 'O_CREAT' in flags and ('O_EXCL' in flags or existing is None):
            inode = Inode(os.fsdecode(path))
            folder, name = self.place(path)
            folder.change(call, {name: inode})
            self.opened(fd, Description(inode, append='O_APPEND' in flags), flags)
            return True
        self.opened(fd, Description(existing, append='O_APPEND' in flags), flags)
        if 'O_TRUNC' in flags and 'O_RDONLY' not in flags and length(existing.content) > 0:
            existing.change(Change(call, None, 0))
            return True
        return False

    def on_open(self, call):
        return self.on_openat(call, 0, None)

    def on_creat(self, call):
        return self.on_openat(call, 0, None, 'O_CREAT|O_WRONLY|O_TRUNC')

    def on_close(self, call):
        held = self.descriptors.pop(call.number(0), None)
        if held and held[0].inode is not None:
            self.roles[call.line] = ('close', held[0].inode)

    def duplicate(self, call, fd, flags=''):
        held = self.descriptors.get(call.number(0))
        if held:
            self.descriptors[fd] = (held[0], 'O_CLOEXEC' in flags)

    def on_dup(self, call):
        self.duplicate(call, call.result)

    def on_dup2(self, call):
        self.duplicate(call, call.result)

    def on_dup3(self, call):
        self.duplicate(call, call.result, call.argument(2))

    def on_fcntl(self, call):
        command = call.argument(1)
        if command in ('F_DUPFD', 'F_DUPFD_CLOEXEC'):
            self.duplicate(call, call.result, 'O_CLOEXEC' if command == 'F_DUPFD_CLOEXEC' else '')

    def on_lseek(self, call):
        description = self.description(call, call.number(0))
        if description:
            description.position = call.result

    def write_at(self, call, offset):
        """A write of call.result bytes; offset None: at the descriptor's
        position, which it moves."""
        fd = call.number(0)
        if fd == 1 and self.success_text and any(
                self.success_text.encode() in s for s in call.strings()):
            return self.say_done(call)
        description = self.description(call, fd)
        if description is None or description.inode is None or call.result == 0:
            return False
        inode = description.inode
        if offset is None:
            if description.append:
                description.position = length(inode.content)
            offset = description.position
            description.position += call.result
        inode.change(Change(call, offset, call.result))
        return True

    def on_write(self, call):
        return self.write_at(call, None)

    on_writev = on_write

    def on_pwrite64(self, call):
        return self.write_at(call, call.number(3))

    def on_pwritev(self, call):
        return self.write_at(call, call.number(3))

    on_pwritev2 = on_pwritev

    def on_ftruncate(self, call):
        inode = self.inode(call)
        if inode is None:
            return False
        inode.change(Change(call, None, call.number(1)))
        return True

    def on_truncate(self, call):
        inode = self.entry(self.resolve(call, None, call.path(0)))
        inode.change(Change(call, None, call.number(1)))
        return True

    def on_fallocate(self, call):
        inode = self.inode(call)
        if inode is None:
            return False
        mode = call.argument(1)
        if 'PUNCH_HOLE' in mode or 'COLLAPSE' in mode or 'INSERT' in mode or 'ZERO' in mode:
            raise CannotCheck('%s: a change of data that the model does not follow' % call)
        end = call.number(2) + call.number(3)
        if 'KEEP_SIZE' in mode or end <= length(inode.content):
            return False   # space reserved; the content is as it was
        inode.change(Change(call, None, end))
        return True

    def on_fsync(self, call):
        description = self.description(call, call.number(0))
        if description is None:
            return False
        if description.folder is not None:
            description.folder.sync()
            self.roles[call.line] = 'folder sync'
        elif description.inode.sync():
            self.roles[call.line] = 'copy sync'
        else:
            self.roles[call.line] = ('data sync', description.inode)
        return True

    on_fdatasync = on_fsync

    def on_sync(self, call):
        raise CannotCheck('%s: a sync of whole file systems, which the model does not follow'
                           % call)

    on_syncfs = on_sync

    def copied_into(self, call, index):
        if self.inode(call, index) is not None:
            raise CannotCheck('%s: a copy into a file, which the model does not follow' % call)

    def on_sendfile(self, call):
        self.copied_into(call, 0)

    def on_splice(self, call):
        self.copied_into(call, 2)

    on_copy_file_range = on_splice

    def on_linkat(self, call, link_path=None, target=None):
        if link_path is None:
            source = call.path(1)
            proc = re.fullmatch(rb'/proc/self/fd/(\d+)', source or b'')
            if source == b'' and 'AT_EMPTY_PATH' in call.argument(4):
                inode = self.inode(call, 0)
            elif proc:
                description = self.description(call, int(proc.group(1)))
                inode = description.inode if description else None
            else:
                inode = self.entry(self.resolve(call, 0, source))
            target = self.resolve(call, 2, call.path(3))
        else:
            inode = self.entry(self.resolve(call, None, link_path))
        if inode is None:
            raise CannotCheck('%s: a link to a file not followed' % call)
        folder, name = self.place(target)
        folder.change(call, {name: inode})
        return True

    def on_link(self, call):
        return self.on_linkat(call, call.path(0), self.resolve(call, None, call.path(1)))

    def on_renameat2(self, call, paths=None):
        if paths is None:
            if 'RENAME_EXCHANGE' in call.argument(4):
                raise CannotCheck('%s: an exchange, which the model does not follow' % call)
            paths = self.resolve(call, 0, call.path(1)), self.resolve(call, 2, call.path(3))
        source, target = paths
        inode = self.entry(source)
        if inode is None:
            raise CannotCheck('%s: a rename of a name not followed' % call)
        (from_folder, from_name), (to_folder, to_name) = self.place(source), self.place(target)
        if from_folder is to_folder:
            to_folder.change(call, {from_name: None, to_name: inode})
        else:
            from_folder.change(call, {from_name: None})
            to_folder.change(call, {to_name: inode})
        self.roles[call.line] = ('rename', inode)
        return True

    on_renameat = on_renameat2

    def on_rename(self, call):
        return self.on_renameat2(call, (self.resolve(call, None, call.path(0)),
                                        self.resolve(call, None, call.path(1))))

    def on_unlinkat(self, call, path=None):
        if path is None:
            if 'AT_REMOVEDIR' in call.argument(2):
                return False
            path = self.resolve(call, 0, call.path(1))
        folder, name = self.place(path)
        folder.change(call, {name: None})
        return True

    def on_unlink(self, call):
        return self.on_unlinkat(call, self.resolve(call, None, call.path(0)))

    # What the names lead to.

    def now(self, folder, name):
        """The content an output name shows the run now, or None for no file."""
        inode = folder.entries.get(name)
        return None if inode is None else inode.content


class Check:
    """The states at each crash point, judged against the old and the new
    content of every output."""

    def __init__(self, new, left):
        self.new = new          # path -> the content the run left, or None
        self.left = left        # folder -> the names the run left in it
        self.failures, self.kinds, self.states, self.points = [], set(), 0, 0
        self.strays = {}        # a name a crash can leave -> the first call after which

    def point(self, model, after):
        self.points += 1
        done = model.done
        contents = {}   # Inode -> [(content, how)] at this point
        by_folder = {}
        for output in model.outputs:
            by_folder.setdefault(output[0], []).append(output)
        for folder, outputs in by_folder.items():
            for entries, undone in folder.crash_entries():
                for _, name, path, old in outputs:
                    inode = entries.get(name)
                    if inode is None:
                        self.judge(after, done, path, None, None, undone, old, False)
                        continue
                    if inode not in contents:
                        contents[inode] = list(dict(inode.crash_contents()).items())
                    for content, how in contents[inode]:
                        self.judge(after, done, path, content, how, undone, old, inode.copying)
                self.note_strays(model, folder, entries, after)

    def judge(self, after, done, path, content, how, undone, old, copying):
        self.states += 1
        if content == self.new[path] or (done is None and (content == old or copying)):
            return
        failure = Failure(OLD_AFTER_DONE if content == old else NEITHER, after, done, path)
        failure.absent, failure.how = content is None, how
        name = os.path.basename(path)
        failure.undone = [call for call, assignments in undone if name in assignments]
        self.kinds.add(failure.kind)
        self.failures.append(failure)

    # A hidden temporary that a crash can leave behind is no failure of the
    # promise about the outputs, but worth saying.
    def note_strays(self, model, folder, entries, after):
        outputs = {name for f, name, _, _ in model.outputs if f is folder}
        for name, inode in entries.items():
            if (inode is not None and name not in outputs and name not in self.left[folder.path]
                    and name not in model.before.get(folder.path, ())):
                self.strays.setdefault(os.path.join(folder.path, name), after)

    def report(self):
        """The first failing state of each name and kind, and how many
        more there are."""
        first = {}
        for failure in self.failures:
            first.setdefault((failure.kind, failure.path), failure)
        shown = list(first.values())[:SHOWN]
        lines = [str(failure) for failure in shown]
        if len(self.failures) > len(shown):
            lines.append('and %d more states that break the promise, of %d names in all' % (
                len(self.failures) - len(shown), len({f.path for f in self.failures})))
        return '\n'.join(lines)


class Failure:
    """A state that breaks the promise: the name, what it leads to (how
    its file's pending changes were kept, or absent), and the changes of its
    folder that the crash undid."""

    def __init__(self, kind, after, done, path):
        self.kind, self.after, self.done, self.path = kind, after, done, path
        self.absent, self.how, self.undone = False, None, []

    def __str__(self):
        if self.kind == NEITHER:
            what = 'is neither the old file nor the new one'
        else:
            what = '%s, though the run said it was done (%s)' % (
                'is not there, as before the run' if self.absent else 'is the old file', self.done)
        lines = ['a crash %s: %s %s%s' % (
            'before the first call' if self.after is None else 'after %s' % self.after,
            os.fsdecode(self.path), what, ': %s' % self.how if self.how else '')]
        for call in self.undone:
            lines.append('    undone, as its folder was not synced after it: %s' % call)
        return '\n'.join(lines)


def follow_all(trace_calls, make_model, check=None):
    model = make_model()
    if check:
        check.point(model, None)
    for call in trace_calls:
        if model.follow(call) and check:
            check.point(model, call)
    return model


def mutate(how, trace_calls, roles):
    """The trace with the change `how` made to it, and how many places it
    changed."""
    changed = 0
    if how in ('drop-folder-sync', 'drop-in-place-sync'):
        dropped = 'folder sync' if how == 'drop-folder-sync' else 'copy sync'
        kept = [c for c in trace_calls if roles.get(c.line) != dropped]
        return kept, len(trace_calls) - len(kept)
    if how == 'data-sync-after-rename':
        result = list(trace_calls)
        for rename in [c for c in trace_calls if isinstance(roles.get(c.line), tuple)
                       and roles[c.line][0] == 'rename']:
            inode = roles[rename.line][1]
            at = result.index(rename)
            moved = [c for c in result[:at] if roles.get(c.line) in (('data sync', inode),
                                                                      ('close', inode))]
            if not any(roles[c.line][0] == 'data sync' for c in moved):
                continue
            result = [c for c in result if c not in moved]
            at = result.index(rename)
            result[at + 1:at + 1] = moved
            changed += 1
        return result, changed
    raise CannotCheck('no such change of a trace: %s' % how)


def snapshot(listing_path, names):
    listing = []
    for name in names:
        path = os.path.abspath(name)
        try:
            status = os.stat(path)
            listing.append({'path': path, 'inode': status.st_ino, 'size': status.st_size})
        except FileNotFoundError:
            listing.append({'path': path, 'inode': None})
    with open(listing_path, 'w') as out:
        json.dump({'names': listing}, out)


def agrees_with_disk(model, listing):
    """Where the model's end differs from the files the run left: whether
    each output name is there, its size, and whether it is still the file
    it was before the run. An output the run changed holds only bytes that
    its writes made: a part from before the run, or a hole, would be a
    write that the trace missed."""
    numbers = {os.fsencode(e['path']): e['inode'] for e in listing}
    problems = []
    for folder, name, path, old in model.outputs:
        inode = folder.entries.get(name)
        try:
            status = os.stat(path)
        except FileNotFoundError:
            status = None
        shown = os.fsdecode(path)
        if (inode is None) != (status is None):
            problems.append('%s: %s on the disk, %s in the model' % (
                shown, 'no file' if status is None else 'a file',
                'no file' if inode is None else 'a file'))
            continue
        if inode is None:
            continue
        if inode.content != old and not all(source != 'zero' and source[0] == 'write'
                                            for source, _, _ in inode.content):
            problems.append('%s: bytes that no write of the trace made' % shown)
        if length(inode.content) != status.st_size:
            problems.append('%s: %d bytes on the disk, %d in the model' % (
                shown, status.st_size, length(inode.content)))
        if numbers[path] is not None and (status.st_ino == numbers[path]) != (
                inode is model.first[path]):
            problems.append('%s: the file of before the run %s on the disk, %s in the model' % (
                shown, 'kept' if status.st_ino == numbers[path] else 'replaced',
                'kept' if inode is model.first[path] else 'replaced'))
    return problems


def states_of(options):
    """The Check of every crash state of the run (its trace changed first
    where asked), and how many places the change made."""
    with open(options.listing) as source:
        listing = json.load(source)['names']
    trace_calls = list(calls(options.trace))
    in_place = [os.path.abspath(name) for name in options.in_place]

    def make_model():
        return Model(listing, options.cwd, options.success, in_place)

    end = follow_all(trace_calls, make_model)
    changed = 0
    if options.mutate:
        trace_calls, changed = mutate(options.mutate, trace_calls, end.roles)
        if changed == 0:
            raise CannotCheck('nothing to change for %s in the trace' % options.mutate)
        end = follow_all(trace_calls, make_model)
    else:
        problems = agrees_with_disk(end, listing)
        if problems:
            raise CannotCheck('the model ends other than the run:\n  ' + '\n  '.join(problems))
    new = {path: end.now(folder, name) for folder, name, path, _ in end.outputs}
    unwritten = [os.fsdecode(path) for _, _, path, old in end.outputs if new[path] == old]
    if end.done is not None and unwritten:
        raise CannotCheck('the run said it was done, but never wrote %s' % ', '.join(unwritten))
    left = {path: {name for name, inode in folder.entries.items() if inode}
            for path, folder in end.folders.items()}
    result = Check(new, left)
    follow_all(trace_calls, make_model, result)
    return result, end.done, changed


def check(options):
    try:
        result, done, changed = states_of(options)
    except CannotCheck as problem:
        print('cannot check the trace: %s' % problem)
        return 2
    if options.mutate:
        if options.expect in result.kinds:
            first = next(f for f in result.failures if f.kind == options.expect)
            print('%s (%d places) fails as it must: %s' % (options.mutate, changed, first))
            return 0
        print('%s (%d places) was not caught as %s: %s' % (
            options.mutate, changed, options.expect,
            ', '.join(sorted(result.kinds)) or 'every state keeps the promise'))
        return 1
    if result.strays:
        path, after = min(result.strays.items(), key=lambda item: item[1].line)
        print('note: a crash can leave behind %s that the run made and then took away '
              '(%s, after %s)' % ('a name' if len(result.strays) == 1 else
                                  '%d names' % len(result.strays), os.fsdecode(path), after))
    if result.failures:
        print(result.report())
        return 1
    print('%d states at %d crash points, each the old file or the new one%s' % (
        result.states, result.points, ', only the new one after %s' % done if done else ''))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    before = commands.add_parser('snapshot')
    before.add_argument('listing')
    before.add_argument('names', nargs='+')
    after = commands.add_parser('check')
    after.add_argument('trace')
    after.add_argument('listing')
    after.add_argument('--cwd', required=True)
    after.add_argument('--success')
    after.add_argument('--in-place', action='append', default=[])
    after.add_argument('--mutate', choices=MUTATIONS)
    after.add_argument('--expect', choices=(OLD_AFTER_DONE, NEITHER))
    options = parser.parse_args()
    if (options.command == 'check') and (options.mutate is None) != (options.expect is None):
        parser.error('--mutate and --expect go together')
    if options.command == 'snapshot':
        snapshot(options.listing, options.names)
        return 0
    return check(options)


if __name__ == '__main__':
    sys.exit(main())
