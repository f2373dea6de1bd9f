// The file layer's primitives: the few operations that each system does its
// own way, in one table. The rules of the layer (file_io.cpp and the files
// beside it) are written once over this table, and a test can put any
// entry's place with one that fails as that system's documentation says the
// call can fail. Each system defines the primitives declared below (in
// `native`) in its own file (file_io_linux.cpp, file_io_win32.cpp), in the
// same divisions. No system header is needed here.
#pragma once

#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sys::detail {

// An open file in the system's own terms: a descriptor on Linux, a HANDLE
// on Windows.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// What the layer's rules need to know of a failure, whatever its code.
enum class Failure {
    other,
    notFound,     // there is no file of that name
    exists,       // a file of that name is there already
    forbidden,    // the user may not (the folder takes no new file)
    unsupported,  // the file system cannot do that (modes, owners, unnamed files, reserving space)
    interrupted,  // a signal cut the call short; it may be made again
    busy,         // another program holds the file for a moment (a scanner, an indexer)
};

// other: a device, pipe, terminal or console; link: a symbolic link, which
// only lookAtName gives.
enum class FileKind { regular, folder, other, link };

struct FileFacts {
    FileKind kind = FileKind::other;
    // Whether the system gives the file an identity (on Windows only files
    // on a disk have one).
    bool identified = false;
    FileIdentity identity;
    std::uint64_t links = 1;
    std::uint64_t size = 0;
    // The last change of the content, and of the content or the
    // attributes, in nanoseconds since 1970 (as FileState has them).
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // What a replacement keeps of the old file, in the system's terms: the
    // permission bits, the owner and the group on Linux.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // Whose it is: the user's own (the user the program runs as), or the
    // system's (root's). Where the system has no such owners (Windows),
    // every file is the user's own.
    bool own = true;
    bool systems = false;
    // Of a folder: whether users other than its owner may add and remove
    // names in it (write rights for its group or everyone; its owner always
    // may), and whether it
    // lets only the owner of a name (or of the folder) remove or replace
    // it (the sticky bit).
    bool othersMayWrite = false;
    bool sticky = false;
};

// Where putInPlace left the old file.
enum class Placed {
    oldKept,      // under the target's name: the call failed and moved nothing
    oldAtBackup,  // under the backup name: after a success, for the caller to remove;
                  // after a failure (Windows' ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), the
                  // target's name is free and the new content is still the temporary
    oldGone,      // no more: after a success, replaced; after a failure, as above
};

// How reads of one source take what they read.
struct ReadWay {
    bool waits = false;           // not a file on a disk: a read may wait for data
    bool text = false;            // typed answers, to be read as text (InputOptions::text)
    std::shared_ptr<void> state;  // what the system keeps between reads
};

struct SystemCalls {
    // What a name is.
    ErrorCode (*lookAt)(const std::string& name, FileFacts& facts);  // links followed
    ErrorCode (*lookAtOpen)(NativeFile file, FileFacts& facts);
    // What the last part of `name` is, a symbolic link not followed, and
    // what the folder that holds it is, in one look that another program
    // cannot change halfway: `held` is the file (or link) found, kept for
    // openToWrite and readLink, and closed by the caller; kNoFile where the
    // system holds none (Windows, which follows links here as lookAt does).
    // Without a file of that name the folder's facts are filled all the
    // same, and the error is Failure::notFound.
    ErrorCode (*lookAtName)(const std::string& name, FileFacts& folder, NativeFile& held,
                            FileFacts& facts);
    // What the link that lookAtName held leads to, as it is written.
    ErrorCode (*readLink)(NativeFile held, std::string& target);
    // The file that an output of this name replaces or makes, in the form
    // that the other calls take (on Windows the full path, links followed;
    // on Linux the name itself, whose links the rules have followed).
    ErrorCode (*outputTarget)(const std::string& name, bool exists, std::string& target);
    bool (*isTerminal)(NativeFile file);
    // Standard input (0), output (1) or error (2); borrowed, never closed.
    NativeFile (*standardStream)(int stream);
    // A handle of its own on the file a standard stream writes to.
    ErrorCode (*duplicateStream)(int stream, NativeFile& file);
    // Writes text to standard output (1) or error (2) where it is a terminal
    // that takes text otherwise than as bytes (a Windows console), saying so
    // in `handled`: 0 or the error.
    ErrorCode (*writeTerminal)(int stream, std::string_view bytes, bool& handled);

    // Opening and closing.
    ErrorCode (*openToRead)(const std::string& name, NativeFile& file);  // never waits
    ErrorCode (*readyToRead)(NativeFile file);  // reads may wait from now on
    // An existing file or a device, for writing alone; or, given
    // `readable`, for reading too where the user may read it, which
    // `readable` then says. `held`, where lookAtName held the file, is
    // the one opened, whatever has its name by now.
    ErrorCode (*openToWrite)(const std::string& name, NativeFile held, NativeFile& file,
                             bool* readable);
    ErrorCode (*close)(NativeFile file);

    // Making a temporary beside the output, and scratch space.
    ErrorCode (*createUnnamed)(const std::string& folder, NativeFile& file);
    ErrorCode (*nameUnnamed)(NativeFile file, const std::string& name);
    // A new hidden file, only if no file (nor link) has that name, never
    // through a link. A file made but not made ready is left open in `file`
    // on failure, for the caller to close and remove.
    ErrorCode (*createHidden)(const std::string& name, NativeFile& file);
    // Gives a temporary the old file's attributes (or, with none, a new
    // file's); Failure::unsupported where the file system keeps none. Of an
    // old file whose attributes the rules do not take over (`old->own`
    // false) the temporary takes no owner, and no permission the user's new
    // files would not get.
    ErrorCode (*keepAttributes)(NativeFile file, const FileFacts* old);
    // Clears what would delete the file when it closes (Windows).
    ErrorCode (*keepWhenClosed)(NativeFile file);
    // A file that no folder shows and that goes when closed.
    ErrorCode (*createScratch)(NativeFile& file);
    // The folder that createScratch makes its files in.
    std::string (*scratchFolder)();

    // Data. The counts are minus an error code on failure.
    std::ptrdiff_t (*read)(NativeFile file, std::span<char> buffer, const StopCheck& stop,
                           ReadWay& way);
    std::ptrdiff_t (*readAt)(NativeFile file, std::span<char> buffer, std::uint64_t offset);
    std::ptrdiff_t (*write)(NativeFile file, std::string_view bytes, const StopCheck& stop,
                            bool waits);
    std::ptrdiff_t (*writeAt)(NativeFile file, std::string_view bytes, std::uint64_t offset);
    ErrorCode (*reserve)(NativeFile file, std::uint64_t size);
    ErrorCode (*cutToLength)(NativeFile file, std::uint64_t size);
    ErrorCode (*sync)(NativeFile file);

    // Putting in place. The temporary takes the target's name; `backup`,
    // given when the target exists, is a free name beside it under which
    // the system may set the old file aside meanwhile (Windows' ReplaceFileW).
    ErrorCode (*putInPlace)(const std::string& temporary, const std::string& target,
                            const std::string& backup, Placed& placed);
    // Makes the name that a file just put in place took last through a
    // crash, beyond the sync of its data before it took the name: Linux
    // syncs the folder that holds the name, Windows flushes the file under
    // it. `wholeFolder` says whether that made every name given in the same
    // folder so far last as well (Linux), not that file's alone (Windows), so
    // that outputs placed together need one call for each folder.
    // Failure::unsupported where the file system will not, and
    // Failure::forbidden where the user may not open what it takes (a
    // folder with write and search rights only).
    ErrorCode (*syncPlaced)(const std::string& placed, bool& wholeFolder);
    // Moves a file (the temporary, or the old file from its backup name) to
    // the target's name when that name is free.
    ErrorCode (*moveInPlace)(const std::string& from, const std::string& target);
    ErrorCode (*remove)(const std::string& name);
    // Lets the user see a temporary that was moved to the target's name, or
    // a file of the layer's that is left behind.
    void (*reveal)(const std::string& name);

    // Waiting, and the rest.
    void (*pause)(unsigned milliseconds);
    // Bits that no other user can foretell, for the names of temporaries.
    std::uint64_t (*randomBits)();
    Failure (*classify)(ErrorCode code);
    std::string (*systemErrorText)(ErrorCode code);
    ErrorCode (*folderError)();   // what opening a folder as a file gives
    const char* (*separators)();  // what may stand between a folder and a name
};

// What Windows tells of a file's identity, each part zero where it gives
// none: the 128-bit file id and its volume, the 64-bit file index and its
// volume, and the final path.
struct FileNumbers {
    std::uint64_t idVolume = 0;
    std::uint64_t id[2] = {};
    std::uint64_t indexVolume = 0;
    std::uint64_t index = 0;
    std::string finalPath;
};
// The identity of that file (Windows): by the id where there is one, else
// by the index, else by the final path.
FileIdentity identityFromNumbers(const FileNumbers& numbers);

// The table in use: the system's own, unless a test put entries of its own.
SystemCalls& systemCalls();
// The system's own table.
const SystemCalls& nativeSystemCalls();

// The system's own primitives, one for each entry of the table, defined in
// the system's file in these divisions.
namespace native {
// What a name is.
ErrorCode lookAt(const std::string& name, FileFacts& facts);
ErrorCode lookAtOpen(NativeFile file, FileFacts& facts);
ErrorCode lookAtName(const std::string& name, FileFacts& folder, NativeFile& held,
                     FileFacts& facts);
ErrorCode readLink(NativeFile held, std::string& target);
ErrorCode outputTarget(const std::string& name, bool exists, std::string& target);
bool isTerminal(NativeFile file);
NativeFile standardStream(int stream);
ErrorCode duplicateStream(int stream, NativeFile& file);
ErrorCode writeTerminal(int stream, std::string_view bytes, bool& handled);
// Opening and closing.
ErrorCode openToRead(const std::string& name, NativeFile& file);
ErrorCode readyToRead(NativeFile file);
ErrorCode openToWrite(const std::string& name, NativeFile held, NativeFile& file, bool* readable);
ErrorCode closeFile(NativeFile file);
// Temporaries and scratch space.
ErrorCode createUnnamed(const std::string& folder, NativeFile& file);
ErrorCode nameUnnamed(NativeFile file, const std::string& name);
ErrorCode createHidden(const std::string& name, NativeFile& file);
ErrorCode keepAttributes(NativeFile file, const FileFacts* old);
ErrorCode keepWhenClosed(NativeFile file);
ErrorCode createScratch(NativeFile& file);
std::string scratchFolder();
// Data.
std::ptrdiff_t readSome(NativeFile file, std::span<char> buffer, const StopCheck& stop,
                        ReadWay& way);
std::ptrdiff_t readAt(NativeFile file, std::span<char> buffer, std::uint64_t offset);
std::ptrdiff_t writeSome(NativeFile file, std::string_view bytes, const StopCheck& stop,
                         bool waits);
std::ptrdiff_t writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset);
ErrorCode reserve(NativeFile file, std::uint64_t size);
ErrorCode cutToLength(NativeFile file, std::uint64_t size);
ErrorCode sync(NativeFile file);
// Putting in place.
ErrorCode putInPlace(const std::string& temporary, const std::string& target,
                     const std::string& backup, Placed& placed);
ErrorCode syncPlaced(const std::string& placed, bool& wholeFolder);
ErrorCode moveInPlace(const std::string& from, const std::string& target);
ErrorCode removeFile(const std::string& name);
void reveal(const std::string& name);
// Waiting, and the rest.
void pause(unsigned milliseconds);
std::uint64_t randomBits();
Failure classify(ErrorCode code);
std::string systemErrorText(ErrorCode code);
ErrorCode folderError();
const char* separators();
}  // namespace native

}  // namespace sys::detail
