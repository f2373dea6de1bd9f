// Writing an output: how each kind is written and put in place, when it is
// synced, where a stop still keeps the old file, and how temporaries and
// backup names beside it are named.
#include "file_io.h"
#include "file_rules.h"
#include "system_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sys {

using detail::Failure;
using detail::FileFacts;
using detail::FileKind;
using detail::folderOf;
using detail::heldForAMoment;
using detail::is;
using detail::isInputs;
using detail::kCopyBufferSize;
using detail::kNoFile;
using detail::kPlaceRetryPauses;
using detail::makeNameLast;
using detail::NativeFile;
using detail::OpenFile;
using detail::Placed;
using detail::primitives;
using detail::readSomeAt;
using detail::writeAll;
using detail::writeAllAt;
using detail::writeStandardStream;

namespace {

// Room left in a file name for what a temporary's name adds to it.
constexpr std::size_t kMaxBaseInTemporaryName = 200;
constexpr int kTemporaryNameAttempts = 100;
// A read or write error may pass: putting back the old content is tried
// this many times, with the first of kPlaceRetryPauses between the tries.
constexpr std::size_t kPutBackAttempts = 4;

// Copies `size` bytes from the start of one file over the start of another.
// `between` is asked before each block whether to go on: 0, or the error to
// end with. `wrote`, where given, is set once a write to `to` is tried.
template <typename Between>
ErrorCode copyBytes(std::ptrdiff_t (*readAt)(void*, std::span<char>, std::uint64_t), void* from,
                    NativeFile to, std::uint64_t size, Between between, bool* wrote = nullptr) {
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    for (std::uint64_t offset = 0; offset < size;) {
        if (const ErrorCode error = between(); error != 0) return error;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kCopyBufferSize));
        const std::ptrdiff_t n = readAt(from, {buffer.get(), want}, offset);
        if (n < 0) return static_cast<ErrorCode>(-n);
        const std::string_view bytes(buffer.get(), static_cast<std::size_t>(n));
        if (wrote != nullptr) *wrote = true;
        if (const ErrorCode error = writeAllAt(to, bytes, offset); error != 0) return error;
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

std::ptrdiff_t readScratchAt(void* scratch, std::span<char> buffer, std::uint64_t offset) {
    return static_cast<ScratchFile*>(scratch)->readAt(buffer, offset);
}

// The first `size` bytes of a name, or fewer, so as not to split a
// character of several UTF-8 bytes.
std::string cutName(const std::string& name, std::size_t size) {
    if (name.size() <= size) return name;
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Random letters and digits for a name, 60 bits' worth: another user, who
// could read the process's number, cannot foretell them and plant the name
// first.
std::string randomPart() {
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t kLength = 12;
    std::uint64_t bits = primitives().randomBits();
    std::string part;
    for (std::size_t i = 0; i < kLength; ++i) {
        part += kDigits[bits % 32];
        bits /= 32;
    }
    return part;
}

// A hidden name beside `target`: the output's name with a dot before it and
// random letters and `ending` after it; ".tmp" for a temporary with new
// content, ".old" for the old file set aside.
std::string hiddenNameBeside(const std::string& target, const char* ending) {
    const std::size_t at = target.find_last_of(primitives().separators());
    const std::size_t baseStart = at == std::string::npos ? 0 : at + 1;
    return target.substr(0, baseStart) + "." +
           cutName(target.substr(baseStart), kMaxBaseInTemporaryName) + "." + randomPart() + ending;
}

std::string temporaryNameBeside(const std::string& target) {
    return hiddenNameBeside(target, ".tmp");
}

}  // namespace

struct OutputFile::Handle {
    enum class Kind {
        direct,            // a device, pipe or terminal, or a standard stream's file
        unnamedTemporary,  // beside the target, named at the commit
        namedTemporary,    // beside the target, hidden
        copyOver,          // made whole in scratch, then copied over the target
    };

    ~Handle() { discard(); }

    // A temporary that was not committed goes, unless it holds the only
    // copy of the new content; the old file stays. One still open goes as
    // it closes where the system deletes it then (Windows: its delete
    // disposition, which holds even where the folder lets nobody delete it
    // by name); a named one is then removed by its name.
    void discard() {
        file.reset();
        if (!temporaryName.empty() && keptAs.empty()) removeOwn(temporaryName, false);
        temporaryName.clear();
    }

    // Removes a file the output made, again while another program holds it
    // a moment; one that stays is shown and named in `left`.
    void removeOwn(const std::string& name, bool oldContent) {
        for (std::size_t attempt = 0;; ++attempt) {
            const ErrorCode error = primitives().remove(name);
            if (error == 0 || is(error, Failure::notFound)) return;
            if (!heldForAMoment(error) || attempt == std::size(kPlaceRetryPauses)) {
                primitives().reveal(name);
                left.push_back({name, error, oldContent});
                return;
            }
            primitives().pause(kPlaceRetryPauses[attempt]);
        }
    }

    // Makes a temporary beside the target, with the attributes of `old`,
    // the file it replaces, where there is one.
    ErrorCode createTemporary(bool unnamed, const FileFacts* old) {
        NativeFile made = kNoFile;
        ErrorCode error = 0;
        if (unnamed) {
            error = primitives().createUnnamed(folderOf(target), made);
            if (error == 0) kind = Kind::unnamedTemporary;
            // Where the system or the file system has no unnamed files, a
            // hidden one serves.
            else if (!is(error, Failure::unsupported))
                return error;
        }
        if (made == kNoFile) {
            for (int attempt = 0;; ++attempt) {
                std::string name = temporaryNameBeside(target);
                error = primitives().createHidden(name, made);
                if (error == 0) {
                    temporaryName = std::move(name);
                    kind = Kind::namedTemporary;
                    break;
                }
                if (made != kNoFile) {
                    // Made, but not made ready: it goes again by its name.
                    primitives().close(made);
                    removeOwn(name, false);
                    return error;
                }
                if (!is(error, Failure::exists) || attempt + 1 == kTemporaryNameAttempts)
                    return error;
            }
        }
        file.reset(made);
        // Kept where the file system keeps them; one that keeps no modes or
        // owners takes the new file as it comes.
        error = primitives().keepAttributes(file.get(), old);
        return is(error, Failure::unsupported) ? 0 : error;
    }

    // Gives the unnamed temporary a hidden name beside the target, from
    // where it is put in the target's place.
    ErrorCode nameTemporary() {
        for (int attempt = 0;; ++attempt) {
            std::string name = temporaryNameBeside(target);
            const ErrorCode error = primitives().nameUnnamed(file.get(), name);
            if (error == 0) {
                temporaryName = std::move(name);
                return 0;
            }
            if (!is(error, Failure::exists) || attempt + 1 == kTemporaryNameAttempts) return error;
        }
    }

    // A hidden name beside the target that no file has, nor a link, for the
    // old file while the new one takes its place.
    ErrorCode chooseBackupName() {
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            std::string name = hiddenNameBeside(target, ".old");
            FileFacts folder;
            FileFacts facts;
            NativeFile held = kNoFile;
            const ErrorCode error = primitives().lookAtName(name, folder, held, facts);
            if (held != kNoFile) primitives().close(held);
            if (is(error, Failure::notFound)) {
                backupName = std::move(name);
                return 0;
            }
            if (error != 0) return error;
        }
        return kNoFreeName;
    }

    // Moves `from` to the target's name, again while another program holds
    // a file a moment: 0 or the last error.
    ErrorCode moveToTarget(const std::string& from) {
        for (std::size_t attempt = 0;; ++attempt) {
            const ErrorCode error = primitives().moveInPlace(from, target);
            if (error == 0 || !heldForAMoment(error) || attempt == std::size(kPlaceRetryPauses))
                return error;
            primitives().pause(kPlaceRetryPauses[attempt]);
        }
    }

    // The new content has the target's name: its name is made to last
    // before the commit says so, or handed to the caller's FolderSyncs to be
    // made so after its last output (until then a crash may bring the old
    // file back, though the new content was synced); and the old file goes
    // from the backup name where the system set it aside.
    ErrorCode placedNew(Placed placed) {
        temporaryName.clear();
        inPlace = true;
        ErrorCode error = 0;
        if (folderSyncs != nullptr) {
            folderSyncs->add(target, givenName);
        } else {
            bool wholeFolder = false;
            error = makeNameLast(target, wholeFolder);
        }
        if (placed == Placed::oldAtBackup) removeOwn(backupName, true);
        return error;
    }

    // Puts the temporary in the target's place. Where the system took the
    // old file from the target's name but could not move the new one in,
    // the temporary holds the only copy of the new content: it is moved in
    // again; if it cannot be, the old file is moved back from its backup
    // name; if that fails too, both are kept and named (keptAs, left). The
    // target's name is left free only when the system refuses both moves.
    ErrorCode renameOver() {
        // The new content is on the disk before it takes the name, so that
        // a crash leaves the old file or the new one, never an empty one.
        if (const ErrorCode error = primitives().sync(file.get()); error != 0) return error;
        // A sync can take long; a stop asked for meanwhile still keeps the
        // old file.
        if (stop.requested()) return kStopped;
        if (kind == Kind::unnamedTemporary) {
            if (const ErrorCode error = nameTemporary(); error != 0) return error;
        }
        if (const ErrorCode error = primitives().keepWhenClosed(file.get()); error != 0)
            return error;
        if (const ErrorCode error = file.close(); error != 0) return error;
        if (replacing) {
            if (const ErrorCode error = chooseBackupName(); error != 0) return error;
        }
        // The last moment at which a stop still keeps the old file.
        if (stop.requested()) return kStopped;

        ErrorCode first = 0;
        Placed placed = Placed::oldKept;
        for (std::size_t attempt = 0;; ++attempt) {
            const ErrorCode error =
                primitives().putInPlace(temporaryName, target, backupName, placed);
            if (error == 0) return placedNew(placed);
            if (first == 0) first = error;
            if (placed != Placed::oldKept) break;
            if (!heldForAMoment(error) || attempt == std::size(kPlaceRetryPauses)) return first;
            primitives().pause(kPlaceRetryPauses[attempt]);
        }
        const ErrorCode moved = moveToTarget(temporaryName);
        if (moved == 0) {
            primitives().reveal(target);
            return placedNew(placed);
        }
        if (placed == Placed::oldAtBackup) {
            const ErrorCode error = moveToTarget(backupName);
            // Back in its place, the old file stands as after any failure,
            // and what kept the new one out is the reason to give.
            if (error == 0) return moved;
            primitives().reveal(backupName);
            left.push_back({backupName, error, true});
        }
        keptAs = temporaryName;
        primitives().reveal(keptAs);
        return first;
    }

    // Copies the scratch file's content over the target from its start,
    // cuts the target to that length and syncs it. The space is reserved
    // first, without changing the file, so that a full disk is found before
    // the old content is touched; and the old content is set aside, so that
    // a failure or a stop during the copy puts it back.
    ErrorCode copyOverTarget() {
        const std::uint64_t size = scratch->size();
        if (const ErrorCode error = primitives().reserve(file.get(), size);
            error != 0 && !is(error, Failure::unsupported)) {
            return error;
        }
        FileFacts now;
        if (const ErrorCode error = primitives().lookAtOpen(file.get(), now); error != 0)
            return error;
        std::unique_ptr<ScratchFile> old;
        if (oldReadable) {
            old = std::make_unique<ScratchFile>();
            if (const ErrorCode error = setAside(*old, now.size); error != 0) return error;
        }
        // The last moment at which a stop finds the old file untouched.
        if (stop.requested()) return kStopped;
        const auto stopBetween = [this] { return stop.requested() ? kStopped : 0; };
        bool touched = false;
        ErrorCode error =
            copyBytes(readScratchAt, scratch.get(), file.get(), size, stopBetween, &touched);
        if (error == 0) {
            touched = true;
            error = primitives().cutToLength(file.get(), size);
        }
        if (error == 0) error = primitives().sync(file.get());
        if (error != 0) {
            // Where nothing was written over the old file, it stands as it was.
            if (touched && old) {
                putBackError = putBack(*old);
                if (putBackError != 0) keepError = keepOld(*old);
            }
            return error;
        }
        inPlace = true;
        return file.close();
    }

    // Copies the target's `size` bytes into `old`.
    ErrorCode setAside(ScratchFile& old, std::uint64_t size) {
        if (const ErrorCode error = old.reset(); error != 0) return error;
        const std::unique_ptr<char[]> buffer =
            std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
        for (std::uint64_t offset = 0; offset < size;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kCopyBufferSize));
            const std::ptrdiff_t n = readSomeAt(file.get(), {buffer.get(), want}, offset);
            if (n < 0) return static_cast<ErrorCode>(-n);
            if (const ErrorCode error = old.append({buffer.get(), static_cast<std::size_t>(n)});
                error != 0) {
                return error;
            }
            offset += static_cast<std::uint64_t>(n);
        }
        return 0;
    }

    // Writes the content set aside back over the target after a failure,
    // cut to its length and synced; again after a pause while that fails.
    // 0, or the last error.
    ErrorCode putBack(ScratchFile& old) {
        const auto goOn = [] { return ErrorCode{0}; };
        for (std::size_t attempt = 0;; ++attempt) {
            ErrorCode error = copyBytes(readScratchAt, &old, file.get(), old.size(), goOn);
            if (error == 0) error = primitives().cutToLength(file.get(), old.size());
            if (error == 0) error = primitives().sync(file.get());
            if (error == 0 || attempt + 1 == kPutBackAttempts) return error;
            primitives().pause(kPlaceRetryPauses[attempt]);
        }
    }

    // Keeps the content set aside, which could not be put back, under a
    // hidden name ending in ".old" that no file had: beside the target
    // where its folder takes a new file, else in the scratch folder. The
    // file set aside takes the name where the system can name it, without
    // being read again; otherwise a new file gets a copy of it. 0 and
    // oldKeptAs, or the last error.
    ErrorCode keepOld(ScratchFile& old) {
        const std::size_t at = target.find_last_of(primitives().separators());
        const std::string base = at == std::string::npos ? target : target.substr(at + 1);
        std::vector<std::string> places{target};
        if (const std::string folder = primitives().scratchFolder(); !folder.empty())
            places.push_back(folder + primitives().separators()[0] + base);
        ErrorCode last = 0;
        for (const std::string& place : places) {
            for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
                std::string name = hiddenNameBeside(place, ".old");
                ErrorCode error = old.keepAs(name);
                if (error != 0 && !is(error, Failure::exists)) error = copyInto(old, name);
                if (error == 0) {
                    primitives().reveal(name);
                    oldKeptAs = std::move(name);
                    return 0;
                }
                last = error;
                if (!is(error, Failure::exists)) break;
            }
        }
        return last;
    }

    // Copies what `old` holds into a new file of the name `name`, kept once
    // closed; removed again where that fails. It is synced, but one whose
    // sync fails is whole all the same and better kept than not. 0 or the
    // error.
    static ErrorCode copyInto(ScratchFile& old, const std::string& name) {
        NativeFile made = kNoFile;
        ErrorCode error = primitives().createHidden(name, made);
        OpenFile kept;
        kept.reset(made);
        if (error == 0) {
            const auto goOn = [] { return ErrorCode{0}; };
            error = copyBytes(readScratchAt, &old, kept.get(), old.size(), goOn);
        }
        if (error == 0) primitives().sync(kept.get());
        if (error == 0) error = primitives().keepWhenClosed(kept.get());
        if (error == 0) error = kept.close();
        if (error != 0 && made != kNoFile) {
            kept.reset();
            primitives().remove(name);
        }
        return error;
    }

    OpenFile file;
    StopCheck stop;
    std::unique_ptr<ScratchFile> scratch;  // the new content, for copyOver
    Kind kind = Kind::direct;
    bool replacing = false;              // the target exists
    bool oldReadable = false;            // copyOver: the target could be opened to read too
    std::string givenName;               // as open() was given it
    std::string target;                  // the file replaced, links followed
    std::string temporaryName;           // a named temporary, removed unless committed
    std::string backupName;              // where the system may set the old file aside
    std::string keptAs;                  // the temporary kept with the new content
    ErrorCode putBackError = 0;          // copyOver: the old content could not be put back
    std::string oldKeptAs;               // where that old content is kept
    ErrorCode keepError = 0;             // why it could not be kept
    std::vector<LeftFile> left;          // files of the output's that could not be removed
    bool inPlace = false;                // the new content has taken the target's place
    FolderSyncs* folderSyncs = nullptr;  // see OutputOptions::folderSyncs
    bool standardOutput = false;         // written as writeStandardOutput writes
    bool mayWait = true;                 // standard output: not known to be a plain file
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

namespace {
// Opens a device, pipe or terminal as it is: the one lookAtName held.
ErrorCode openDirect(const std::string& name, NativeFile held, const StopCheck& stop,
                     NativeFile& file) {
    for (;;) {
        if (stop.requested()) return kStopped;
        const ErrorCode error = primitives().openToWrite(name, held, file, nullptr);
        if (!is(error, Failure::interrupted)) return error;
    }
}

constexpr int kMaxLinks = 40;  // as Linux allows in one path

// What an output's name leads to, looked at once.
struct Found {
    std::string name;  // the name of the file replaced or made, links followed
    bool exists = false;
    FileFacts facts;   // the file's
    FileFacts folder;  // the folder's that holds the name
    OpenFile held;     // the file found, where the system holds one
};

// Whether users other than the user and the system may add names to the
// folder: one its group or everyone may write, or another user's.
bool othersMayAddNames(const FileFacts& folder) {
    return folder.othersMayWrite || (!folder.own && !folder.systems);
}

// Follows the symbolic links at the end of `name`, one look at each name,
// so that the file they lead to is the one replaced and the links stay. A
// link in a folder that others may write is followed only when it is the
// user's own or the system's: anyone else's could be made to lead to any
// file of the user's. A name that leads nowhere yet is where the file will
// be made.
ErrorCode find(const std::string& name, Found& found) {
    found.name = name;
    for (int links = 0;; ++links) {
        NativeFile held = kNoFile;
        found.facts = {};
        const ErrorCode error =
            primitives().lookAtName(found.name, found.folder, held, found.facts);
        found.held.reset(held);
        if (is(error, Failure::notFound)) return 0;
        if (error != 0) return error;
        if (found.facts.kind != FileKind::link) {
            found.exists = true;
            return 0;
        }
        if (othersMayAddNames(found.folder) && !found.facts.own && !found.facts.systems)
            return kOtherUsersLink;
        if (links == kMaxLinks) return kTooManyLinks;
        std::string target;
        if (const ErrorCode read = primitives().readLink(found.held.get(), target); read != 0)
            return read;
        if (target.empty()) return kTooManyLinks;
        const std::size_t at = found.name.find_last_of(primitives().separators());
        const bool absolute =
            std::string_view(primitives().separators()).find(target.front()) != std::string::npos;
        found.name =
            absolute || at == std::string::npos ? target : found.name.substr(0, at + 1) + target;
    }
}

// Whether another user holds the name in a folder that lets only a name's
// owner replace it (/tmp): what the owner of the folder or the user made
// there may be written, anyone else's may not, as Linux's
// protected_regular=2 and protected_fifos=2 have it.
bool othersInStickyFolder(const Found& found) {
    return found.folder.sticky && found.folder.othersMayWrite && !found.facts.own &&
           found.facts.owner != found.folder.owner;
}

// Whether the old file's owner and permissions may pass to the new one, and
// the old file be written where it stands: where it is the user's own; or
// where no third user could have put it there, in a folder only its owner
// may write, when that is the user, the system or the file's own owner (so
// root's edit of a file in a user's home keeps it that user's). Not in a
// folder its group or everyone may write: there the file may be
// another's trap, and a teammate's gets what the umask lets the group have.
bool mayTakeOver(const Found& found) {
    const FileFacts& folder = found.folder;
    return found.facts.own || (!folder.othersMayWrite &&
                               (folder.own || folder.systems || folder.owner == found.facts.owner));
}
}  // namespace

ErrorCode OutputFile::open(const std::string& name, const StopCheck& stop, OutputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    h.givenName = name;
    h.folderSyncs = options.folderSyncs;
    if (stop.requested()) return kStopped;

    Found found;
    if (const ErrorCode error = find(name, found); error != 0) return error;
    const FileFacts& facts = found.facts;
    if (found.exists && facts.kind == FileKind::folder) return primitives().folderError();
    if (found.exists && facts.kind == FileKind::other) {
        if (othersInStickyFolder(found)) return kOtherUsersFile;
        // A device, a pipe or a terminal (/dev/stdout among them) is
        // written as it is.
        h.kind = Handle::Kind::direct;
        NativeFile file = kNoFile;
        const ErrorCode error = openDirect(found.name, found.held.get(), stop, file);
        if (error == 0) h.file.reset(file);
        return error;
    }
    if (found.exists) {
        if (isInputs(facts, options.inputs)) return kOutputIsAnInput;
        // The file that standard output or error is redirected to (named
        // /dev/stdout, say) is written through that stream, where it stands
        // and as it appends: replacing it would throw away what the stream
        // wrote before and send all it writes after to a file that is gone.
        for (const int stream : {1, 2}) {
            FileFacts written;
            if (facts.identified &&
                primitives().lookAtOpen(primitives().standardStream(stream), written) == 0 &&
                written.kind == FileKind::regular && written.identified &&
                written.identity == facts.identity) {
                h.kind = Handle::Kind::direct;
                NativeFile file = kNoFile;
                const ErrorCode error = primitives().duplicateStream(stream, file);
                if (error == 0) h.file.reset(file);
                return error;
            }
        }
        if (othersInStickyFolder(found)) return kOtherUsersFile;
    }

    if (const ErrorCode error = primitives().outputTarget(found.name, found.exists, h.target);
        error != 0) {
        return error;
    }
    if (!found.exists) {
        // A new file: it appears whole at the commit, or not at all.
        const ErrorCode created = h.createTemporary(options.unnamedTemporary, nullptr);
        if (created != 0) h.discard();
        return created;
    }
    FileFacts old = facts;
    old.own = mayTakeOver(found);
    h.replacing = true;

    // The user must be allowed to write the file itself, whatever the
    // folder allows.
    OpenFile existing;
    bool readable = false;
    {
        NativeFile file = kNoFile;
        if (const ErrorCode error =
                primitives().openToWrite(h.target, found.held.get(), file, &readable);
            error != 0) {
            return error;
        }
        existing.reset(file);
    }
    found.held.reset();
    auto copyOver = [&] {
        h.scratch = std::make_unique<ScratchFile>(stop);
        h.file.reset(existing.release());
        h.oldReadable = readable;
        h.kind = Handle::Kind::copyOver;
        return h.scratch->reset();
    };
    // A file of the user's with other names keeps them all: its content is
    // replaced, not the file. Another user's that may be a trap (see
    // mayTakeOver) is not written where it stands: its other names may be
    // theirs.
    if (old.links > 1 && old.own) return copyOver();

    const ErrorCode error = h.createTemporary(options.unnamedTemporary, &old);
    if (error == 0) return 0;
    h.discard();
    // The folder takes no new file, but the file itself may be written.
    if (is(error, Failure::forbidden)) return copyOver();
    return error;
}

ErrorCode OutputFile::openStandardOutput(const StopCheck& stop, OutputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    h.kind = Handle::Kind::direct;
    h.standardOutput = true;
    h.file.reset(primitives().standardStream(1), false);
    FileFacts facts;
    const bool regular =
        primitives().lookAtOpen(h.file.get(), facts) == 0 && facts.kind == FileKind::regular;
    // Appended to (>>), an input would grow as fast as it is read.
    if (regular && isInputs(facts, options.inputs)) return kOutputIsAnInput;
    // A plain file takes a write at once: no wait for room before each.
    h.mayWait = !regular;
    return 0;
}

ErrorCode OutputFile::write(std::string_view bytes) {
    Handle& h = *handle_;
    if (h.kind == Handle::Kind::copyOver) return h.scratch->append(bytes);
    if (h.standardOutput) return writeStandardStream(1, bytes, h.stop, h.mayWait);
    // A write to a pipe or a terminal waits in a way that a stop can end.
    return writeAll(h.file.get(), bytes, h.stop, h.kind == Handle::Kind::direct);
}

ErrorCode OutputFile::commit() {
    Handle& h = *handle_;
    if (h.kind == Handle::Kind::direct) return h.file.close();
    // A stop that came after the last write still keeps the old file.
    ErrorCode error = kStopped;
    if (!h.stop.requested()) {
        error = h.kind == Handle::Kind::copyOver ? h.copyOverTarget() : h.renameOver();
    }
    if (error != 0) h.discard();
    return error;
}

const std::string& OutputFile::keptAs() const { return handle_->keptAs; }

ErrorCode OutputFile::putBackError() const { return handle_->putBackError; }

const std::string& OutputFile::oldKeptAs() const { return handle_->oldKeptAs; }

ErrorCode OutputFile::keepError() const { return handle_->keepError; }

void OutputFile::discard() { handle_->discard(); }

const std::vector<LeftFile>& OutputFile::leftBehind() const { return handle_->left; }

bool OutputFile::newContentInPlace() const { return handle_->inPlace; }
}  // namespace sys
