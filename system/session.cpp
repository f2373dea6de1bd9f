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
    native::privateBases,     native::searchedBases,
    native::openBase,         native::makeFolder,
    native::openFolder,       native::statusOf,
    native::statusAt,         native::makeUserAlone,
    native::closeFolder,      native::listFolder,
    native::removeEntry,      native::createPrivateFile,
    native::writePrivateFile, native::closePrivateFile,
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

using detail::FolderStatus;
using detail::Held;
using detail::kNotHeld;

// Why no one but the user can put anything in the place of what is made
// in `chain`'s first folder, held open: empty when so, else why not.
std::string unsafeBecause(const std::vector<FolderStatus>& chain) {
    if (chain.empty() || !chain.front().folder) return "it is not a folder";
    const FolderStatus& base = chain.front();
    // The user's own, or the system's where each user may remove only
    // their own names.
    if (!(base.own && !base.othersMayWrite) && !(base.system && base.sticky)) {
        if (!base.own && !base.system) return "another user owns it";
        return "other users may write it";
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const FolderStatus& above = chain[i];
        if (!above.own && !above.system) return "another user owns a folder above it";
        if (above.othersMayWrite && !above.sticky) {
            return "other users may write a folder above it";
        }
    }
    return "";
}

// The first base folder that is safe, held open, with its name through no
// link; those that are folders but not safe are noted in `passedOver`, and
// those that are not there at all are passed over without a word, as the
// C library's temporary files pass over such a TMPDIR. 0, or the error of
// the last one tried (kNoSafeBase where it was there but not safe), or of
// one that is there and cannot be opened, whose name `base` then gives.
ErrorCode openSafeBase(std::string& base, Held& held, std::vector<PassedOver>* passedOver) {
    ErrorCode last = kNoSafeBase;
    for (const detail::BaseCandidate& candidate : primitives().privateBases()) {
        base = candidate.folder;
        std::string real;
        std::vector<FolderStatus> chain;
        Held opened = kNotHeld;
        if (const ErrorCode error = primitives().openBase(candidate.folder, opened, real, chain);
            error != 0) {
            // One that is there but cannot be opened is no place to pass
            // over in silence: the folder would move with each failure.
            if (!isNotFound(error) && error != detail::kNoFolder) return error;
            last = error;
            continue;
        }
        if (const std::string why = unsafeBecause(chain); !why.empty()) {
            primitives().closeFolder(opened);
            if (passedOver != nullptr)
                passedOver->push_back({candidate.folder, candidate.from, why});
            last = kNoSafeBase;
            continue;
        }
        base = std::move(real);
        held = opened;
        return 0;
    }
    return last;
}

bool sameObject(const FolderStatus& a, const FolderStatus& b) {
    return a.device == b.device && a.node == b.node;
}

// Removes what the folder held as `folder` holds, its subfolders' content
// first, all but `keep`: 0 or the first error. A subfolder is opened
// through no link, so that a link put in its place meanwhile is removed as
// a link, and what it leads to stays as it was.
ErrorCode removeContent(Held folder, std::string_view keep = {}) {
    std::vector<detail::FolderEntry> entries;
    if (const ErrorCode error = primitives().listFolder(folder, entries); error != 0) return error;
    ErrorCode first = 0;
    for (const detail::FolderEntry& entry : entries) {
        if (!keep.empty() && entry.name == keep) continue;
        ErrorCode error = 0;
        if (entry.folder) {
            Held sub = kNotHeld;
            error = primitives().openFolder(folder, entry.name, sub);
            if (error == 0) {
                error = removeContent(sub);
                primitives().closeFolder(sub);
            }
        }
        if (const ErrorCode removed = primitives().removeEntry(folder, entry.name, entry.folder);
            error == 0) {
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
    if (code == kNoSafeBase) return "No folder there is the user's alone, nor shared safely";
    if (code == kNotPrivate) return "The folder made is not the user's alone";
    if (code == kNotMade) return "The private folder or file was not made";
    if (code == detail::kNoFolder) return "Not a folder";
    return errorText(code);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t at = path.find_last_of(primitives().separators());
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The private folder.

namespace {

// Opens the folder `name` in `base` as a folder of the user's own: looked
// at by its name (never through a link) and then through what was opened,
// the same object, a folder, the user's. 0, kNotPrivate, or the error.
ErrorCode openOwnFolder(Held base, const std::string& name, Held& folder) {
    FolderStatus named;
    FolderStatus opened;
    if (const ErrorCode error = primitives().statusAt(base, name, named); error != 0) return error;
    if (const ErrorCode error = primitives().openFolder(base, name, folder); error != 0) {
        return error;
    }
    ErrorCode error = primitives().statusOf(folder, opened);
    if (error == 0 &&
        (!named.folder || !opened.folder || !opened.own || !sameObject(named, opened)))
        error = kNotPrivate;
    if (error != 0) primitives().closeFolder(std::exchange(folder, kNotHeld));
    return error;
}

}  // namespace

PrivateFile::~PrivateFile() { close(); }

ErrorCode PrivateFile::write(std::string_view bytes) {
    return file_ == kNotHeld ? ErrorCode{kNotMade} : primitives().writeFile(file_, bytes);
}

ErrorCode PrivateFile::close() {
    if (file_ == kNotHeld) return 0;
    return primitives().closeFile(std::exchange(file_, kNotHeld));
}

PrivateFolder::PrivateFolder() : baseFolder_(kNotHeld), folder_(kNotHeld), lock_(kNotHeld) {}

PrivateFolder::~PrivateFolder() { close(); }

void PrivateFolder::close() {
    if (lock_ != kNotHeld) primitives().dropLock(std::exchange(lock_, kNotHeld));
    if (folder_ != kNotHeld) primitives().closeFolder(std::exchange(folder_, kNotHeld));
    if (baseFolder_ != kNotHeld) primitives().closeFolder(std::exchange(baseFolder_, kNotHeld));
}

// What is made is looked at as openOwnFolder() looks, and then made the
// user's alone, whatever the umask took off.
ErrorCode PrivateFolder::create(std::string_view prefix) {
    passedOver_.clear();
    if (const ErrorCode error = openSafeBase(base_, baseFolder_, &passedOver_); error != 0) {
        return error;
    }
    if (const ErrorCode error = primitives().makeFolder(baseFolder_, prefix, name_); error != 0) {
        close();
        return error;
    }
    path_ = joined(base_, name_);
    ErrorCode error = openOwnFolder(baseFolder_, name_, folder_);
    if (error == 0) error = primitives().makeUserAlone(folder_);
    // Until its lock is taken, the folder is empty: the search for those
    // that were left passes over it. A search that looks at the lock holds
    // it for a moment, which is waited for.
    if (error == 0) error = primitives().takeLock(folder_, true, lock_);
    if (error != 0) {
        lock_ = kNotHeld;
        // Only a folder that is this session's own is emptied; one that is
        // not (another's, put in its place) is left as it is.
        if (folder_ != kNotHeld && error != kNotPrivate) remove();
        close();
        path_.clear();
        return error;
    }
    return 0;
}

ErrorCode PrivateFolder::adopt(const std::string& path) {
    close();
    passedOver_.clear();
    const std::size_t at = path.find_last_of(primitives().separators());
    if (at == std::string::npos) return kNotPrivate;
    const std::string base = at == 0 ? path.substr(0, 1) : path.substr(0, at);
    const std::string name = path.substr(at + 1);
    std::string real;
    std::vector<FolderStatus> chain;
    ErrorCode error = primitives().openBase(base, baseFolder_, real, chain);
    if (error == 0 && !unsafeBecause(chain).empty()) error = kNoSafeBase;
    if (error == 0) error = openOwnFolder(baseFolder_, name, folder_);
    if (error == 0) error = primitives().takeLock(folder_, false, lock_);
    if (error != 0) {
        lock_ = kNotHeld;
        close();
        return error;
    }
    base_ = base;
    name_ = name;
    path_ = path;
    return 0;
}

std::string PrivateFolder::nameOf(std::string_view baseName) const {
    return joined(path_, baseName);
}

ErrorCode PrivateFolder::createFile(std::string_view baseName, PrivateFile& file) {
    file.close();
    if (folder_ == kNotHeld) return kNotMade;
    return primitives().createPrivateFile(folder_, std::string(baseName), file.file_);
}

ErrorCode PrivateFolder::createFile(std::string_view baseName) {
    PrivateFile file;
    if (const ErrorCode error = createFile(baseName, file); error != 0) return error;
    return file.close();
}

bool PrivateFolder::isLayersOwn(std::string_view baseName) {
    return !baseName.empty() && baseName == primitives().lockName();
}

ErrorCode PrivateFolder::read(std::string_view baseName, std::string& bytes) const {
    if (folder_ == kNotHeld) return kNotMade;
    return primitives().readSmallFile(folder_, std::string(baseName), kRecordLimit, bytes);
}

ErrorCode PrivateFolder::append(std::string_view baseName, std::string_view bytes) {
    if (folder_ == kNotHeld) return kNotMade;
    return primitives().appendToFile(folder_, std::string(baseName), bytes);
}

ErrorCode PrivateFolder::backdate(std::string_view baseName) {
    if (folder_ == kNotHeld) return kNotMade;
    return primitives().backdate(folder_, std::string(baseName));
}

// The lock goes once the folder is empty, so that a search for folders
// that were left, made meanwhile, finds the lock held or nothing to name;
// and it is held where something could not be removed, so that the folder
// is found once this session has ended.
ErrorCode PrivateFolder::remove() {
    if (path_.empty() || folder_ == kNotHeld) return 0;
    // A lock file (Windows') goes last: its name would be gone with the
    // rest, and the folder then not found once the session ends.
    const std::string_view lockFile = primitives().lockName();
    if (const ErrorCode error = removeContent(folder_, lockFile); error != 0) return error;
    ErrorCode error = 0;
    if (!lockFile.empty()) error = primitives().removeEntry(folder_, std::string(lockFile), false);
    if (lock_ != kNotHeld) primitives().dropLock(std::exchange(lock_, kNotHeld));
    primitives().closeFolder(std::exchange(folder_, kNotHeld));
    if (const ErrorCode removed = primitives().removeEntry(baseFolder_, name_, true); error == 0)
        error = removed;
    if (error == 0) {
        path_.clear();
        close();
    }
    return error;
}

// Looked for in every base that could have been used and is safe now, each
// folder opened as openOwnFolder() opens one, and looked at through what
// was opened.
std::vector<SessionFolder> sessionFolders(std::string_view prefix, std::string_view recordName) {
    std::vector<std::string> bases;
    if (primitives().searchedBases(bases) != 0) return {};
    const std::string start = std::string(prefix) + "-";
    std::vector<SessionFolder> found;
    for (const std::string& name : bases) {
        Held base = kNotHeld;
        std::string real;
        std::vector<FolderStatus> chain;
        if (primitives().openBase(name, base, real, chain) != 0) continue;
        std::vector<detail::FolderEntry> entries;
        if (!unsafeBecause(chain).empty() || primitives().listFolder(base, entries) != 0) {
            primitives().closeFolder(base);
            continue;
        }
        for (const detail::FolderEntry& entry : entries) {
            if (!entry.folder || !entry.own || !entry.name.starts_with(start)) continue;
            Held held = kNotHeld;
            if (openOwnFolder(base, entry.name, held) != 0) continue;
            SessionFolder folder;
            folder.path = joined(real, entry.name);
            // A folder whose lock cannot be looked at is no session's that
            // can be told to be over.
            bool free = false;
            std::vector<detail::FolderEntry> content;
            const bool looked = primitives().lockIsFree(held, free) == 0 &&
                                primitives().listFolder(held, content) == 0;
            if (looked && !(free && content.empty())) {
                folder.running = !free;
                if (!recordName.empty() &&
                    primitives().readSmallFile(held, std::string(recordName), kRecordLimit,
                                               folder.record) != 0) {
                    folder.record.clear();
                }
                found.push_back(std::move(folder));
            }
            primitives().closeFolder(held);
        }
        primitives().closeFolder(base);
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
