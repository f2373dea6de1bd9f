// The session layer's rules, the same on every system: how a private folder
// is made, locked, found again and removed, which editor is chosen, how the
// editor is waited for and ended, and when a console is the program's own.
// Everything the system does is asked of the table in session_calls.h.
#include "session.h"
#include "session_calls.h"

#include <algorithm>
#include <string>
#include <utility>

namespace sys {

namespace detail {
namespace {
constexpr SessionCalls kNativeCalls = {
    native::privateBase,      native::makePrivateFolder, native::listFolder,
    native::removeEntry,      native::createPrivateFile, native::backdate,
    native::takeLock,         native::lockIsFree,        native::dropLock,
    native::nameSeparators,   native::environment,       native::defaultEditor,
    native::holdInterrupts,   native::startEditor,       native::waitFor,
    native::endProcess,       native::closeProcess,      native::consoleProcessCount,
    native::streamsOnConsole, native::waitForKey,
};
constinit SessionCalls calls = kNativeCalls;
}  // namespace

SessionCalls& sessionCalls() { return calls; }
const SessionCalls& nativeSessionCalls() { return kNativeCalls; }
}  // namespace detail

namespace {

const detail::SessionCalls& sys() { return detail::sessionCalls(); }

// The file whose lock a session holds for its life, in its folder.
constexpr std::string_view kLockName = ".session";

// How long an editor asked to end (SIGTERM) is given before it is ended at
// once: long enough for one to save its state, short enough for a system
// that is shutting down.
constexpr int kEndGraceMs = 2000;

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() &&
        std::string_view(sys().separators()).find(path.back()) == std::string_view::npos) {
        path += sys().separators()[0];
    }
    path += name;
    return path;
}

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Removes what `folder` holds, its subfolders' content first, all but
// `keep`: 0 or the first error.
ErrorCode removeContent(const std::string& folder, std::string_view keep = {}) {
    std::vector<detail::FolderEntry> entries;
    if (const ErrorCode error = sys().listFolder(folder, entries); error != 0) return error;
    ErrorCode first = 0;
    for (const detail::FolderEntry& entry : entries) {
        if (!keep.empty() && entry.name == keep) continue;
        const std::string name = joined(folder, entry.name);
        ErrorCode error = entry.folder ? removeContent(name) : 0;
        if (const ErrorCode removed = sys().removeEntry(name, entry.folder); error == 0) {
            error = removed;
        }
        if (first == 0) first = error;
    }
    return first;
}

}  // namespace

std::string sessionErrorText(ErrorCode code) {
    if (code == kUnsafeForBatchFile) {
        return "A batch file's arguments cannot hold '%' or '\"', which cmd would read as its own";
    }
    return errorText(code);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t at = path.find_last_of(sys().separators());
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The private folder.

PrivateFolder::PrivateFolder() : lock_(detail::kNoLock) {}

PrivateFolder::~PrivateFolder() {
    if (lock_ != detail::kNoLock) sys().dropLock(lock_);
}

ErrorCode PrivateFolder::create(std::string_view prefix) {
    if (const ErrorCode error = sys().privateBase(base_); error != 0) return error;
    if (const ErrorCode error = sys().makePrivateFolder(base_, prefix, path_); error != 0) {
        path_.clear();
        return error;
    }
    // Until its lock is taken, the folder is no session's: the search for
    // those that were left passes over it.
    if (const ErrorCode error = sys().takeLock(joined(path_, kLockName), lock_); error != 0) {
        lock_ = detail::kNoLock;
        remove();
        return error;
    }
    return 0;
}

std::string PrivateFolder::nameOf(std::string_view baseName) const {
    return joined(path_, baseName);
}

ErrorCode PrivateFolder::createFile(std::string_view baseName) {
    return sys().createPrivateFile(nameOf(baseName));
}

ErrorCode PrivateFolder::backdate(std::string_view baseName) {
    return sys().backdate(nameOf(baseName));
}

// The lock file goes last, so that a search for folders that were left,
// made meanwhile, finds either the lock held or no lock at all; and it
// stays where something else could not be removed, so that the folder is
// found once this session has ended.
ErrorCode PrivateFolder::remove() {
    if (path_.empty()) return 0;
    if (const ErrorCode error = removeContent(path_, kLockName); error != 0) return error;
    ErrorCode first = 0;
    if (lock_ != detail::kNoLock) {
        first = sys().removeEntry(joined(path_, kLockName), false);
        sys().dropLock(std::exchange(lock_, detail::kNoLock));
    }
    if (const ErrorCode error = sys().removeEntry(path_, true); first == 0) first = error;
    if (first == 0) path_.clear();
    return first;
}

std::vector<std::string> abandonedPrivateFolders(std::string_view prefix) {
    std::string base;
    std::vector<detail::FolderEntry> entries;
    if (sys().privateBase(base) != 0 || sys().listFolder(base, entries) != 0) return {};
    const std::string start = std::string(prefix) + "-";
    std::vector<std::string> found;
    for (const detail::FolderEntry& entry : entries) {
        if (!entry.folder || !entry.own || !entry.name.starts_with(start)) continue;
        const std::string folder = joined(base, entry.name);
        // A folder without its lock, or whose lock cannot be looked at, is
        // no session's that can be told to be over.
        bool free = false;
        if (sys().lockIsFree(joined(folder, kLockName), free) == 0 && free) {
            found.push_back(folder);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The editor.

std::string chosenEditor() {
    std::string value;
    // A screen editor (VISUAL) needs a terminal to draw on.
    if (standardStreamsAreTerminal() && sys().environment("VISUAL", value) && !blank(value)) {
        return value;
    }
    if (sys().environment("EDITOR", value) && !blank(value)) return value;
    return sys().defaultEditor();
}

EditorEnd runEditor(const std::string& command, const std::string& file,
                    const InterruptWatch& watch) {
    EditorEnd end;
    // Taken from Tessolin before the editor starts, so that no Ctrl-C
    // typed meanwhile ends the session.
    sys().holdInterrupts(true);
    detail::Process process;
    end.startError = sys().startEditor(command, file, process);
    if (end.startError == 0) {
        if (sys().waitFor(process, &watch, detail::kForever, end) == detail::Waited::stopped) {
            end.stoppedBy = watch.signal();
            sys().endProcess(process, end.stoppedBy);
            if (sys().waitFor(process, nullptr, kEndGraceMs, end) == detail::Waited::timedOut) {
                sys().endProcess(process, 0);
                sys().waitFor(process, nullptr, detail::kForever, end);
            }
        }
        sys().closeProcess(process);
    }
    sys().holdInterrupts(false);
    return end;
}

// The console.

bool consoleIsOwn() { return sys().streamsOnConsole() && sys().consoleProcessCount() == 1; }

ErrorCode waitForKey() { return sys().waitForKey(); }

}  // namespace sys
