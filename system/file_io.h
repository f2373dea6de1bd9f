// Where Tessolin and Marrowby touch the file system: sources read, outputs
// replaced whole, scratch space, the standard streams and the signals that
// stop a run. The interface holds no operating-system types. The rules are
// written once, in file_io.cpp and the files beside it (file_rules.h), over
// a table of primitives (system_calls.h) that each system fills in its own
// file (file_io_linux.cpp, file_io_win32.cpp).
//
// The rules for an output file, the same for both programs:
// - Anyone who looks sees the old file or the new one whole, never a part.
// - A regular file gets its new content beside it (in a file no folder
//   shows where the file system offers one, otherwise in a hidden one),
//   synced to the disk, and then put in the old one's place. A symbolic link
//   is written through to its target and stays a link; the permission bits,
//   the owner and the group are kept where the file system keeps them and
//   the system lets the user set them.
// - Where the folder takes no new file, or the old file has more than one
//   hard link, the new content is made whole in a scratch file first; only
//   then is it copied over the old file, which is cut to length and synced.
//   Every name of the file sees the new content. The old content is set
//   aside before that copy and put back if it fails or is stopped, again
//   after a pause while putting it back fails. Where it still fails, the
//   output is left torn, and the old content is kept under a name that this
//   run made and no other file had, readable by the user alone: a hidden
//   name beside the output ending in ".old" where its folder takes a new
//   file, else the same name in the scratch folder (ScratchFile); the set
//   aside file itself takes it where the system can name it, otherwise a
//   copy of it does (OutputFile::oldKeptAs()). Only a crash during the copy
//   leaves a mixture unsaid.
// - On Windows an existing file is replaced by ReplaceFileW with a backup
//   name: a hidden name beside it, made as a temporary's is but ending in
//   ".old", under which the system sets the old file aside as the new one
//   takes its place; the old file is removed from there after a success. By
//   ReplaceFileW's documentation its partial failures then leave the old
//   file under its own name (ERROR_UNABLE_TO_MOVE_REPLACEMENT; without a
//   backup name it would be gone) or under the backup name (_2). Where the
//   old file has left the output's name, the new content is moved in again,
//   or else the old file is moved back; only where the system refuses both
//   moves are both kept and named (keptAs(), leftBehind()), and the
//   output's name left free. The new content is never thrown away while the
//   old file is not in its place.
// - A file the output made and could not remove (a temporary, the old file
//   set aside) is named by leftBehind(), with the system's reason. A
//   temporary that is still open goes as it closes where the system deletes
//   it then (Windows: its delete disposition, set by the handle that made
//   it, which holds even where the folder lets nobody delete it by name).
// - Once commit() has returned 0, the new content was synced to the disk
//   before it took the name, and the name was then made to last, before
//   commit() returned (or in FolderSyncs::sync(), for outputs that hand it
//   over). On Linux the folder that holds the name is synced, so that a
//   crash after that cannot bring the old file back; a folder that the file
//   system will not sync, or that the user may not open to read, has only
//   the file's own sync. On Windows a new file is moved to its name written
//   through (MoveFileExW with MOVEFILE_WRITE_THROUGH, which does not return
//   until the move is on the disk); ReplaceFileW offers no write-through
//   (REPLACEFILE_WRITE_THROUGH is documented as not supported); and every
//   file put in place is flushed under its new name (FlushFileBuffers,
//   which writes all of that file's buffered information). Windows does not
//   document that this makes the new name itself last, nor that
//   ReplaceFileW is one step: until the file system has written the names,
//   a crash can still bring back the old file, and one during the call can
//   leave the old file under the backup name and the new one under the
//   temporary's, both whole, with no file under the output's name. A
//   failure to make the name last comes once the new content is in place
//   (OutputFile::newContentInPlace()).
// - An existing file the user may not write is refused, not replaced.
// - Devices, pipes and terminals (/dev/null, a FIFO, /dev/stdout) are written
//   directly, and so is the file that standard output or error is
//   redirected to, when it is named (as /dev/stdout): the text goes into
//   that stream where it stands.
// - An output that is one of the run's own inputs, by whatever name, is
//   refused before anything is written.
// - A name in a folder that others may write is not the user's alone. Its
//   last part is looked at once, without following a link, and what was
//   found is what is opened, whatever takes the name meanwhile. A symbolic
//   link there is followed only when it is the user's own or the system's
//   (root's): kOtherUsersLink. In such a folder with the sticky bit (/tmp),
//   an existing file, FIFO or device that belongs to neither the user nor
//   the folder's owner is refused (kOtherUsersFile), as Linux's
//   protected_regular=2 and protected_fifos=2 would refuse it, whatever
//   they are set to; the file that standard output or error is redirected
//   to is still written through that stream. An old file that is not the
//   user's own, in a folder its group or everyone may write, or in another
//   user's folder that is not the file owner's, gives the new one no owner
//   and no permission that the user's new files would not get (the umask),
//   and it is replaced, not written in place, even where it has other names
//   (unless the folder takes no new file): a teammate's file in a group's
//   folder keeps what the umask lets the group have. Where no third user
//   could have put the file (a folder only the user, root or the file's
//   owner may write), its owner and mode are kept, as before.
// - Temporaries and backup names carry random bits, not the process's
//   number; a name another program took first (a link among them) is
//   passed over for another, never followed.
//
// And for a source: a file that another program changes while it is read
// is found so (InputFile::checkUnchanged) by its size and its times, which
// coarse clocks limit; the programs then put no output in its place. On
// Windows no other program may open it for writing while it is read, unless
// one already had it open so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// An error code of the file layer; 0 means none. On POSIX systems it is the
// errno value, on Windows the GetLastError() value, or one of the layer's
// own codes below.
using ErrorCode = int;

// The layer's own failures, outside the range of either system's codes.
inline constexpr ErrorCode kStopped = 0x20000001;          // a stop was asked for
inline constexpr ErrorCode kOutputIsAnInput = 0x20000002;  // see OutputOptions::inputs
inline constexpr ErrorCode kNotARegularFile = 0x20000003;  // see InputOptions::regularOnly
inline constexpr ErrorCode kNoProgress = 0x20000004;       // a write that wrote nothing
// The layer's own code: a file that changed while it was read.
inline constexpr ErrorCode kChangedWhileRead = 0x20000005;
inline constexpr ErrorCode kNoFreeName = 0x20000006;  // every hidden name beside an output is taken
// An output name that another user holds in a folder others may write (see
// the rules above): a file, FIFO or device of neither the user nor the
// folder's owner in a sticky one; a symbolic link not the user's own nor
// the system's, in any.
inline constexpr ErrorCode kOtherUsersFile = 0x20000007;
inline constexpr ErrorCode kOtherUsersLink = 0x20000008;
inline constexpr ErrorCode kTooManyLinks = 0x20000009;  // links that lead to links, past 40

// The system's own description of an error code, as strerror (POSIX) or
// FormatMessage (Windows) gives it, or the layer's for its own codes; in
// UTF-8 on Windows, as every text of the programs is.
std::string errorText(ErrorCode code);

// Whether the error says that the file named does not exist.
bool isNotFound(ErrorCode code);

// Which file a name leads to, whatever path or link spells it: two names
// with equal identities are the same file. The volume and the file's number
// on it (128 bits on Windows); where a file system gives no number, the
// file's final path instead.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t indexHigh = 0;
    std::string path;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that `name` leads to (links followed), or none
// when there is no such file or it cannot be looked at.
std::optional<FileIdentity> identityOf(const std::string& name);

// What shows that a file changed: which file, its size, and its
// modification and status-change times (nanoseconds; Windows' own
// units converted).
// How the lines of the system's own text files end.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

struct FileState {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

// The state of the file `name` leads to (links followed), or none.
std::optional<FileState> stateOf(const std::string& name);

// The identity of the file, pipe or terminal that is the process's standard
// input, or none when it is closed or cannot be looked at.
std::optional<FileIdentity> standardInputIdentity();
// The same for standard output.
std::optional<FileIdentity> standardOutputIdentity();

// Whether standard input and standard output are both a terminal, where a
// user types the answers and sees them.
bool standardStreamsAreTerminal();

// Whether standard output is a terminal (or a console).
bool standardOutputIsTerminal();

// Whether standard input is a terminal (or a console).
bool standardInputIsTerminal();

class InterruptWatch;

// What makes the layer's reads, writes and waits give up with kStopped: the
// caller's stop request. Marrowby's window passes its stop token, Tessolin
// and Marrowby's console mode their InterruptWatch, which also ends a read
// that waits (a FIFO, a terminal) the moment a signal comes.
class StopCheck {
public:
    StopCheck() = default;  // never stops
    explicit StopCheck(std::stop_token token) : token_(std::move(token)) {}
    explicit StopCheck(const InterruptWatch& watch) : watch_(&watch) {}
    // Both: a token that the caller's own loop looks at, and the signals.
    StopCheck(std::stop_token token, const InterruptWatch& watch)
        : token_(std::move(token)), watch_(&watch) {}

    bool requested() const;
    const InterruptWatch* watch() const { return watch_; }
    const std::stop_token& token() const { return token_; }

private:
    std::stop_token token_;
    const InterruptWatch* watch_ = nullptr;
};

// Writes all of `bytes` to standard output; 0 or the error (kStopped once
// `stop` asks for it between writes; on Linux also while a write waits on a
// full pipe or terminal, which on Windows waits until it is done). On a
// Windows console the bytes are taken as UTF-8 and shown as characters,
// whatever the console's code page; a pipe or a file gets them unchanged.
ErrorCode writeStandardOutput(std::string_view bytes, const StopCheck& stop = {});

// The same for standard error, for messages: each call should carry whole
// lines, which a console then shows whole.
ErrorCode writeStandardError(std::string_view bytes);

// Ends a run as console tools end it (gnulib's close_stdout does the
// same): a write to standard output that failed with `error` (0 for none)
// is said on standard error, as "PROGRAM: WHAT: REASON", and makes the
// status 1. Returns the status to end with.
int finishStandardOutput(std::string_view program, ErrorCode error, int status,
                         std::string_view what = "write error");

struct InputOptions {
    // Refuse what is not a regular file (kNotARegularFile) without waiting
    // on it: a FIFO or a device would hold an open or a read for as long as
    // nobody writes to it.
    bool regularOnly = false;
    // The input is a user's answers, to be read as text in UTF-8. On
    // Windows, a console is always read by its characters; with this set,
    // each line from a pipe or a file is taken as UTF-8 when it is UTF-8,
    // else in the ANSI code page. Elsewhere the bytes come as they are.
    bool text = false;
};

// A file opened for reading, closed when the object goes.
class InputFile {
public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `name` for reading. Returns 0 or the error that kept it shut.
    ErrorCode open(const std::string& name, const StopCheck& stop = {}, InputOptions options = {});
    // Reads the process's standard input instead, which stays open when the
    // object goes.
    ErrorCode openStandardInput(const StopCheck& stop = {}, InputOptions options = {});
    // Whether the open file can be read as data: 0, or the error (a folder
    // opens but cannot be read). Also sets identity() and isRegular().
    ErrorCode checkReadable();
    const FileIdentity& identity() const { return identity_; }
    // A plain file, which opening the output could overwrite; not a device,
    // pipe or terminal. Set by checkReadable().
    bool isRegular() const { return regular_; }
    // A terminal (or a console): what a user types there.
    bool isTerminal() const;
    // Whether the file is still as it was when it was opened: 0,
    // kChangedWhileRead where its size, its modification time or its
    // status-change time differ from then (a rename, a new link or new
    // permissions move the last), or the error that kept it from being
    // looked at. Pipes, terminals and devices are never found changed. A
    // file system that keeps coarse times (FAT: 2 s) can hide a change that
    // leaves the size as it was and comes within one tick of its clock.
    ErrorCode checkUnchanged();

    // Reads the next bytes into `buffer`: how many, 0 at the end, or minus
    // an error code (minus kStopped once a stop is asked for). A read that
    // fails on a file that changed since it was opened gives
    // kChangedWhileRead.
    std::ptrdiff_t read(std::span<char> buffer);
    // Reads bytes that the file holds at `offset` from its start, leaving
    // where read() goes on from as it is; for a regular file. How many, at
    // least one, or minus an error code: a file cut short meanwhile is an
    // error (kChangedWhileRead, as for read()).
    std::ptrdiff_t readAt(std::span<char> buffer, std::uint64_t offset);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    FileIdentity identity_;
    bool regular_ = false;
};

class FolderSyncs;

struct OutputOptions {
    // Use a temporary with no name until it is complete, where the file
    // system offers one; otherwise a named temporary beside the output.
    // For tests of the fallback.
    bool unnamedTemporary = true;
    // The files the run reads: an output that is one of them is refused
    // with kOutputIsAnInput. Only looked at during open().
    std::span<const FileIdentity> inputs;
    // Where commit() hands the new name that the output took, to be made
    // to last after the run's last output, instead of before it returns; it
    // must outlive the commit.
    FolderSyncs* folderSyncs = nullptr;
};

// A file that an output made beside itself and could not remove, and the
// system's reason: a temporary with new content that was not put in place,
// or the old file, which the system set aside under a hidden name while
// the new one took its place and which could neither be removed nor be
// moved back.
struct LeftFile {
    std::string name;
    ErrorCode error = 0;
    bool oldContent = false;  // the old file, not new content
    friend bool operator==(const LeftFile&, const LeftFile&) = default;
};

// An output file by the rules at the top of this header. Until commit()
// succeeds the old file stays as it was; destroying the object without a
// commit throws the new content away.
class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Returns 0 or the error that keeps `name` from being written.
    ErrorCode open(const std::string& name, const StopCheck& stop = {}, OutputOptions options = {});
    // Writes to standard output as it stands instead; refused with
    // kOutputIsAnInput where it is a file among options.inputs.
    ErrorCode openStandardOutput(const StopCheck& stop = {}, OutputOptions options = {});
    // Writes all of `bytes`; 0 or the error.
    ErrorCode write(std::string_view bytes);
    // Makes the bytes written the output file's content and closes it;
    // 0, or the error. After an error the old file is still there, but for
    // the moments named at the top of this header, a failure that comes
    // once the new content is in place (see newContentInPlace()), and the
    // old file that the system set aside and would not let back (see
    // keptAs() and leftBehind()).
    ErrorCode commit();
    // After a failed commit, the name under which the new content was kept
    // because the old file was no longer under the output's name; empty
    // otherwise.
    const std::string& keptAs() const;
    // After a failed commit of an output copied over in place, whose old
    // content could not be put back: why (0 where it was, or where nothing
    // was written over it), and the name under which that old content is
    // kept, or empty where it could not be kept either (keepError() then
    // says why). The output then holds neither its old content nor the new.
    ErrorCode putBackError() const;
    const std::string& oldKeptAs() const;
    ErrorCode keepError() const;
    // Throws the new content away now, as destroying the object does: for a
    // caller that gives up after a failure or a stop and then reports what
    // leftBehind() names.
    void discard();
    // The files of the output's own that could not be removed, after a
    // failed open(), a commit() (even one that succeeded) or discard().
    const std::vector<LeftFile>& leftBehind() const;
    // Whether the new content has taken the output's place: after a
    // successful commit, and after a failed one whose failure came once it
    // had (its new name not made to last, the file not closed after its last
    // sync).
    bool newContentInPlace() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// The new names that outputs took, made to last together after the last of
// them (Marrowby's record files, which links may lead to other folders).
// On Linux, where a folder's sync makes all its new names last, each folder
// is synced once, however many outputs it took and however it is spelt; on
// Windows, where each file is flushed under its new name, each output is,
// after the last of them. Until sync() has done so, a crash may take those
// names back.
class FolderSyncs {
public:
    // An output (by the name it was opened by) whose new content is in
    // place but whose name could not be made to last, and the reason.
    struct Failed {
        std::string output;
        ErrorCode error = 0;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    // Notes that an output opened as `output` took the name `placed`.
    void add(const std::string& placed, const std::string& output);
    // Makes the names noted since the last call last, and forgets them;
    // gives the outputs whose names could not be. A folder that the file
    // system will not sync, or that the user may not open to (write and
    // search rights only), is no failure: the files' own data was synced.
    std::vector<Failed> sync();

private:
    struct Output {
        std::string placed;  // the name it took
        std::string given;   // the name it was opened by
    };
    struct Folder {
        std::string name;
        std::optional<FileIdentity> identity;
        std::vector<Output> outputs;
    };
    std::vector<Folder> folders_;
};

// A temporary file that no folder shows, for bytes set aside while they are
// needed: it goes when closed, or when the process ends however it ends.
// Made in the folder named by TMPDIR (TMP or TEMP on Windows), or else the
// system's temporary folder.
class ScratchFile {
public:
    explicit ScratchFile(const StopCheck& stop = {});
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file, or empties it when it is there. 0 or the error.
    ErrorCode reset();
    // Adds `bytes` at the end; 0 or the error.
    ErrorCode append(std::string_view bytes);
    // How many bytes were appended since reset().
    std::uint64_t size() const;
    // As InputFile::readAt, over what was appended since reset(); not cut
    // short by a stop, as what was set aside may be needed to finish a step.
    std::ptrdiff_t readAt(std::span<char> buffer, std::uint64_t offset);
    // Gives the file the name `name`, which no file may have yet, under which
    // it stays once closed: for content that must outlive the run. 0, or the
    // error: among them the one that says the system cannot name a file
    // that has none (Windows; a file system without unnamed files).
    ErrorCode keepAs(const std::string& name);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// While one of these lives, the signals that ask a program to stop
// (interrupt, terminate, hang-up) do not end the process at once: they are
// noted, and a StopCheck made from the watch reports them, so that the
// files can be put right before the process ends by the signal after all.
// With `everyEnding`, so are all the other signals that would end the
// process and that others send it (SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGXCPU, SIGXFSZ, the real-time signals, ...); the faults
// (SIGSEGV, SIGBUS, ...) are not.
// Signals the program was started to ignore (nohup) stay ignored. On
// Windows the console's Ctrl-C, Ctrl-Break and close events take their
// place. One watch at a time.
class InterruptWatch {
public:
    enum class Signals { stops, everyEnding };
    explicit InterruptWatch(Signals signals = Signals::stops);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that came, or 0.
    int signal() const;
    // Where a window's event loop learns of a signal: a descriptor that
    // becomes readable when one is noted (POSIX), or -1 (Windows, whose
    // console events come on a thread of their own).
    std::intptr_t signalDescriptor() const;
    // From now on a watched signal ends the process at once, as it would
    // without the watch: a second Ctrl-C while a window winds down.
    void endAtNextSignal() const;
};

// The program's arguments, its name left out, as UTF-8 (on Windows from
// the command line's own characters, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes standard input, output and error carry bytes unchanged, as they do
// on POSIX systems; on Windows they would otherwise turn "\n" into "\r\n"
// and stop reading at a Ctrl-Z. Called once, before the first read or write.
void useBinaryStandardStreams();

// For a window program, which Windows starts without a console: when it was
// started from one, each standard stream that its parent did not give it
// writes to that console, as a console program's would; streams it was
// given (a pipe, a file) stay as they are. Nothing to do on POSIX systems.
void useParentConsole();

// Gives each standard stream that the program was started without (as by
// "2>&-") a stand-in that fails every read and write with the system's
// "bad file descriptor", so that no file or pipe the program opens later
// takes its place and receives what was meant for that stream. Called once,
// first thing in main(); nothing to do on Windows, whose handles are never
// reused that way.
void holdClosedStandardStreams();

// Ends the process as the signal would have, so that its parent sees it
// (a shell reports 128 plus the signal's number; on Windows the status is
// that of a console program stopped by Ctrl-C).
[[noreturn]] void endBySignal(int signal);

}  // namespace sys
