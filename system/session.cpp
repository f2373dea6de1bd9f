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
    native::privateBases,      native::openBase,
    native::makeFolder,        native::openFolder,
    native::statusOf,          native::statusAt,
    native::makeUserAlone,     native::closeFolder,
    native::listFolder,        native::removeEntry,
    native::createPrivateFile, native::writePrivateFile,
    native::closePrivateFile,  native::backdate,
    native::takeLock,          native::lockIsFree,
    native::dropLock,          native::nameSeparators,
    native::environment,       native::defaultEditor,
    native::holdInterrupts,    native::startEditor,
    native::waitFor,           native::endProcess,
    native::closeProcess,      native::consoleProcessCount,
    native::streamsOnConsole,  native::waitForKey,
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
// the last one tried (kNoSafeBase where it was there but not safe), whose
// name `base` then gives.
ErrorCode openSafeBase(std::string& base, Held& held, std::vector<PassedOver>* passedOver) {
    ErrorCode last = kNoSafeBase;
    for (const detail::BaseCandidate& candidate : primitives().privateBases()) {
        base = candidate.folder;
        std::string real;
        std::vector<FolderStatus> chain;
        Held opened = kNotHeld;
        if (const ErrorCode error = primitives().openBase(candidate.folder, opened, real, chain);
            error != 0) {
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
    if (code == kNoSafeBase) return "No folder there is the user's alone, nor shared safely";
    if (code == kNotPrivate) return "The folder made is not the user's alone";
    if (code == kNotMade) return "The private folder or file was not made";
    return errorText(code);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t at = path.find_last_of(primitives().separators());
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The private folder.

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

// What is made is looked at by its name (never through a link) and then
// through what was opened: the same object, the user's own, a folder; and
// it is then made the user's alone, whatever the umask took off.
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
    FolderStatus made;
    FolderStatus opened;
    ErrorCode error = primitives().statusAt(baseFolder_, name_, made);
    if (error == 0) error = primitives().openFolder(baseFolder_, name_, folder_);
    if (error == 0) error = primitives().statusOf(folder_, opened);
    if (error == 0 && (!made.folder || !opened.folder || !opened.own || !sameObject(made, opened)))
        error = kNotPrivate;
    if (error == 0) error = primitives().makeUserAlone(folder_);
    // Until its lock is taken, the folder is no session's: the search for
    // those that were left passes over it.
    if (error == 0) error = primitives().takeLock(folder_, std::string(kLockName), lock_);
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

ErrorCode PrivateFolder::backdate(std::string_view baseName) {
    if (folder_ == kNotHeld) return kNotMade;
    return primitives().backdate(folder_, std::string(baseName));
}

// The lock file goes last, so that a search for folders that were left,
// made meanwhile, finds either the lock held or no lock at all; and it
// stays where something else could not be removed, so that the folder is
// found once this session has ended.
ErrorCode PrivateFolder::remove() {
    if (path_.empty() || folder_ == kNotHeld) return 0;
    if (const ErrorCode error = removeContent(folder_, kLockName); error != 0) return error;
    ErrorCode first = 0;
    if (lock_ != kNotHeld) {
        first = primitives().removeEntry(folder_, std::string(kLockName), false);
        primitives().dropLock(std::exchange(lock_, kNotHeld));
    }
    primitives().closeFolder(std::exchange(folder_, kNotHeld));
    if (const ErrorCode error = primitives().removeEntry(baseFolder_, name_, true); first == 0)
        first = error;
    if (first == 0) {
        path_.clear();
        close();
    }
    return first;
}

// Looked for in the base folder that create() would use now, each folder
// opened through no link and looked at through what was opened.
std::vector<std::string> abandonedPrivateFolders(std::string_view prefix) {
    std::string base;
    Held held = kNotHeld;
    if (openSafeBase(base, held, nullptr) != 0) return {};
    std::vector<detail::FolderEntry> entries;
    const ErrorCode listed = primitives().listFolder(held, entries);
    const std::string start = std::string(prefix) + "-";
    std::vector<std::string> found;
    for (const detail::FolderEntry& entry : entries) {
        if (listed != 0) break;
        if (!entry.folder || !entry.own || !entry.name.starts_with(start)) continue;
        Held folder = kNotHeld;
        if (primitives().openFolder(held, entry.name, folder) != 0) continue;
        FolderStatus status;
        // A folder without its lock, or whose lock cannot be looked at, is
        // no session's that can be told to be over.
        bool free = false;
        if (primitives().statusOf(folder, status) == 0 && status.own &&
            primitives().lockIsFree(folder, std::string(kLockName), free) == 0 && free) {
            found.push_back(joined(base, entry.name));
        }
        primitives().closeFolder(folder);
    }
    primitives().closeFolder(held);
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
