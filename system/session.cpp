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

const detail::SessionCalls& primitives() { return detail::sessionCalls(); }

// The file whose lock a session holds for its life, in its folder.
constexpr std::string_view kLockName = ".session";

// How long an editor asked to end (SIGTERM) is given before it is ended at
// once: long enough for one to save its state, short enough for a system
// that is shutting down.
constexpr int kEndGraceMs = 2000;

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() &&
        std::string_view(primitives().separators()).find(path.back()) == std::string_view::npos) {
        path += primitives().separators()[0];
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
    if (const ErrorCode error = primitives().listFolder(folder, entries); error != 0) return error;
    ErrorCode first = 0;
    for (const detail::FolderEntry& entry : entries) {
        if (!keep.empty() && entry.name == keep) continue;
        const std::string name = joined(folder, entry.name);
        ErrorCode error = entry.folder ? removeContent(name) : 0;
        if (const ErrorCode removed = primitives().removeEntry(name, entry.folder); error == 0) {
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
    const std::size_t at = path.find_last_of(primitives().separators());
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The private folder.

PrivateFolder::PrivateFolder() : lock_(detail::kNoLock) {}

PrivateFolder::~PrivateFolder() {
    if (lock_ != detail::kNoLock) primitives().dropLock(lock_);
}

ErrorCode PrivateFolder::create(std::string_view prefix) {
    if (const ErrorCode error = primitives().privateBase(base_); error != 0) return error;
    if (const ErrorCode error = primitives().makePrivateFolder(base_, prefix, path_); error != 0) {
        path_.clear();
        return error;
    }
    // Until its lock is taken, the folder is no session's: the search for
    // those that were left passes over it.
    if (const ErrorCode error = primitives().takeLock(joined(path_, kLockName), lock_);
        error != 0) {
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
    return primitives().createPrivateFile(nameOf(baseName));
}

ErrorCode PrivateFolder::backdate(std::string_view baseName) {
    return primitives().backdate(nameOf(baseName));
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
        first = primitives().removeEntry(joined(path_, kLockName), false);
        primitives().dropLock(std::exchange(lock_, detail::kNoLock));
    }
    if (const ErrorCode error = primitives().removeEntry(path_, true); first == 0) first = error;
    if (first == 0) path_.clear();
    return first;
}

std::vector<std::string> abandonedPrivateFolders(std::string_view prefix) {
    std::string base;
    std::vector<detail::FolderEntry> entries;
    if (primitives().privateBase(base) != 0 || primitives().listFolder(base, entries) != 0)
        return {};
    const std::string start = std::string(prefix) + "-";
    std::vector<std::string> found;
    for (const detail::FolderEntry& entry : entries) {
        if (!entry.folder || !entry.own || !entry.name.starts_with(start)) continue;
        const std::string folder = joined(base, entry.name);
        // A folder without its lock, or whose lock cannot be looked at, is
        // no session's that can be told to be over.
        bool free = false;
        if (primitives().lockIsFree(joined(folder, kLockName), free) == 0 && free) {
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
    if (standardStreamsAreTerminal() && primitives().environment("VISUAL", value) &&
        !blank(value)) {
        return value;
    }
    if (primitives().environment("EDITOR", value) && !blank(value)) return value;
    return primitives().defaultEditor();
}

EditorEnd runEditor(const std::string& command, const std::string& file,
                    const InterruptWatch& watch) {
    EditorEnd end;
    // Taken from Tessolin before the editor starts, so that no Ctrl-C
    // typed meanwhile ends the session.
    primitives().holdInterrupts(true);
    detail::Process process;
    end.startError = primitives().startEditor(command, file, process);
    if (end.startError == 0) {
        if (primitives().waitFor(process, &watch, detail::kForever, end) ==
            detail::Waited::stopped) {
            end.stoppedBy = watch.signal();
            primitives().endProcess(process, end.stoppedBy);
            if (primitives().waitFor(process, nullptr, kEndGraceMs, end) ==
                detail::Waited::timedOut) {
                primitives().endProcess(process, 0);
                primitives().waitFor(process, nullptr, detail::kForever, end);
            }
        }
        primitives().closeProcess(process);
    }
    primitives().holdInterrupts(false);
    return end;
}

// The console.

bool consoleIsOwn() {
    return primitives().streamsOnConsole() && primitives().consoleProcessCount() == 1;
}

ErrorCode waitForKey() { return primitives().waitForKey(); }

}  // namespace sys
