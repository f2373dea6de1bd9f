// The session layer's rules, the same on every system: how a private folder
// is made, locked, found again and removed, which editor is chosen, how the
// editor is waited for and ended, and when a console is the program's own.
// Everything the system does is asked of the table in session_calls.h.
#include "session.h"
#include "session_calls.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace sys {

namespace detail {
namespace {
constexpr SessionCalls kNativeCalls = {
    native::privateBase,      native::makePrivateFolder,
    native::privateBases,     native::listFolder,
    native::removeEntry,      native::createPrivateFile,
    native::appendToFile,     native::readSmallFile,
    native::backdate,         native::takeLock,
    native::lockIsFree,       native::dropLock,
    native::nameSeparators,   native::lockName,
    native::environment,      native::defaultEditor,
    native::fullName,         native::now,
    native::localTime,        native::holdInterrupts,
    native::startEditor,      native::startProgram,
    native::waitFor,          native::endProcess,
    native::closeProcess,     native::consoleProcessCount,
    native::streamsOnConsole, native::waitForKey,
};
constinit SessionCalls calls = kNativeCalls;
}  // namespace

SessionCalls& sessionCalls() { return calls; }
const SessionCalls& nativeSessionCalls() { return kNativeCalls; }
}  // namespace detail

namespace {

const detail::SessionCalls& primitives() { return detail::sessionCalls(); }

// The largest record read back from a folder that was left.
constexpr std::size_t kRecordLimit = 64 * 1024;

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

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    if (code == kSessionRuns) return "Its session or its editor still runs";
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
    // Until its lock is taken, the folder is empty: the search for those
    // that were left passes over it. A search that looks at the lock holds
    // it for a moment, which is waited for.
    if (const ErrorCode error = primitives().takeLock(path_, true, lock_); error != 0) {
        lock_ = detail::kNoLock;
        remove();
        return error;
    }
    return 0;
}

ErrorCode PrivateFolder::adopt(const std::string& path) {
    if (const ErrorCode error = primitives().takeLock(path, false, lock_); error != 0) {
        lock_ = detail::kNoLock;
        return error;
    }
    path_ = path;
    const std::size_t at = path.find_last_of(primitives().separators());
    base_ = at == std::string::npos ? std::string() : path.substr(0, at);
    return 0;
}

std::string PrivateFolder::nameOf(std::string_view baseName) const {
    return joined(path_, baseName);
}

ErrorCode PrivateFolder::createFile(std::string_view baseName) {
    return primitives().createPrivateFile(nameOf(baseName));
}

bool PrivateFolder::isLayersOwn(std::string_view baseName) {
    return !baseName.empty() && baseName == primitives().lockName();
}

ErrorCode PrivateFolder::read(std::string_view baseName, std::string& bytes) const {
    return primitives().readSmallFile(nameOf(baseName), kRecordLimit, bytes);
}

ErrorCode PrivateFolder::append(std::string_view baseName, std::string_view bytes) {
    return primitives().appendToFile(nameOf(baseName), bytes);
}

ErrorCode PrivateFolder::backdate(std::string_view baseName) {
    return primitives().backdate(nameOf(baseName));
}

// The lock goes once the folder is empty, so that a search for folders
// that were left, made meanwhile, finds the lock held or nothing to name;
// and it is held where something could not be removed, so that the folder
// is found once this session has ended.
ErrorCode PrivateFolder::remove() {
    if (path_.empty()) return 0;
    if (const ErrorCode error = removeContent(path_); error != 0) return error;
    if (lock_ != detail::kNoLock) primitives().dropLock(std::exchange(lock_, detail::kNoLock));
    const ErrorCode error = primitives().removeEntry(path_, true);
    if (error == 0) path_.clear();
    return error;
}

std::vector<SessionFolder> sessionFolders(std::string_view prefix, std::string_view recordName) {
    std::vector<std::string> bases;
    if (primitives().privateBases(bases) != 0) return {};
    const std::string start = std::string(prefix) + "-";
    std::vector<SessionFolder> found;
    for (const std::string& base : bases) {
        std::vector<detail::FolderEntry> entries;
        if (primitives().listFolder(base, entries) != 0) continue;
        for (const detail::FolderEntry& entry : entries) {
            if (!entry.folder || !entry.own || !entry.name.starts_with(start)) continue;
            SessionFolder folder;
            folder.path = joined(base, entry.name);
            // A folder whose lock cannot be looked at is no session's that
            // can be told to be over.
            bool free = false;
            if (primitives().lockIsFree(folder.path, free) != 0) continue;
            folder.running = !free;
            std::vector<detail::FolderEntry> content;
            if (primitives().listFolder(folder.path, content) != 0) continue;
            if (free && content.empty()) continue;
            if (!recordName.empty() &&
                primitives().readSmallFile(joined(folder.path, recordName), kRecordLimit,
                                           folder.record) != 0) {
                folder.record.clear();
            }
            found.push_back(std::move(folder));
        }
    }
    std::sort(found.begin(), found.end(),
              [](const SessionFolder& a, const SessionFolder& b) { return a.path < b.path; });
    return found;
}

std::vector<std::string> abandonedPrivateFolders(std::string_view prefix) {
    std::vector<std::string> left;
    for (const SessionFolder& folder : sessionFolders(prefix, {})) {
        if (!folder.running) left.push_back(folder.path);
    }
    return left;
}

std::string fullName(const std::string& name) {
    std::string full;
    return primitives().fullName(name, full) == 0 ? full : name;
}

std::int64_t timeNow() { return primitives().now(); }

std::string localTimeText(std::int64_t seconds) { return primitives().localTime(seconds); }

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
                    const InterruptWatch& watch, const PrivateFolder* folder) {
    EditorEnd end;
    // Taken from Tessolin before the editor starts, so that no Ctrl-C
    // typed meanwhile ends the session.
    primitives().holdInterrupts(true);
    detail::Process process;
    if (folder != nullptr) process.shared = folder->lock();
    const std::int64_t started = steadyMilliseconds();
    end.startError = primitives().startEditor(command, file, process);
    if (end.startError == 0) {
        if (primitives().waitFor(process, &watch, detail::kForever, end) ==
            detail::Waited::stopped) {
            end.stoppedBy = watch.signal();
            process.ending = true;
            primitives().endProcess(process, end.stoppedBy);
            if (primitives().waitFor(process, nullptr, kEndGraceMs, end) ==
                detail::Waited::timedOut) {
                primitives().endProcess(process, 0);
                primitives().waitFor(process, nullptr, detail::kForever, end);
            }
        }
        end.milliseconds = steadyMilliseconds() - started;
        primitives().closeProcess(process);
    }
    primitives().holdInterrupts(false);
    return end;
}

EditorEnd runProgram(const std::string& program, const std::vector<std::string>& args) {
    EditorEnd end;
    detail::Process process;
    end.startError = primitives().startProgram(program, args, process);
    if (end.startError == 0) {
        primitives().waitFor(process, nullptr, detail::kForever, end);
        primitives().closeProcess(process);
    }
    return end;
}

// The console.

bool consoleIsOwn() {
    return primitives().streamsOnConsole() && primitives().consoleProcessCount() == 1;
}

ErrorCode waitForKey() { return primitives().waitForKey(); }

}  // namespace sys
