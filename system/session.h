// What a session that lets the user change a file in their own editor asks
// of the system besides reading and writing files: a private folder for the
// plain copy (and the folders that sessions which did not end have left),
// the editor the user chose, started on the copy and waited for, and the
// console the program was started in. The rules are written once, in
// session.cpp, over the primitives of session_calls.h, which each system
// fills in its own file (session_linux.cpp, session_win32.cpp).
#pragma once

#include "file_io.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// The layer's own failure of an editor that cannot be started safely: a
// Windows batch file (.cmd, .bat) runs in cmd, which would read a "%" or a
// '"' of its arguments as its own.
inline constexpr ErrorCode kUnsafeForBatchFile = 0x20000101;
// A session folder whose session, or the editor it started, still runs.
inline constexpr ErrorCode kSessionRuns = 0x20000102;

// The session layer's text for its own codes, else errorText()'s.
std::string sessionErrorText(ErrorCode code);

// A file in a private folder, held open for writing, closed when the
// object goes. What is written is never synced to the disk: a plain copy
// needs no durability, and a sync would only force the plain text onto it.
class PrivateFile {
public:
    PrivateFile() = default;
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Writes all of `bytes`: 0 or the error.
    ErrorCode write(std::string_view bytes);
    // 0 or the error.
    ErrorCode close();

private:
    friend class PrivateFolder;
    std::intptr_t file_ = -1;
};

// A base folder that create() did not use because others could reach
// what it made there, and why, in words that follow its name.
struct PassedOver {
    std::string folder;
    std::string from;  // the variable that named it; empty for the system's own
    std::string why;
};

// The session layer's failure of create() where no base folder is safe.
inline constexpr ErrorCode kNoSafeBase = 0x20000103;
// ...and where the folder made is not what it should be: not the user's,
// not for the user alone, or not the object that was made.
inline constexpr ErrorCode kNotPrivate = 0x20000104;
// ...and of a step in a folder or a file that was not made.
inline constexpr ErrorCode kNotMade = 0x20000105;

// A folder of one session's own, that only the user may enter: made by
// create() in the first base folder that is safe ($XDG_RUNTIME_DIR, else
// $TMPDIR, else /tmp; on Windows %TEMP%, marked not to be indexed), and
// locked for as long as the object lives. The lock goes with the process
// however it ends (and, on Linux, with the editor that shares it), so a
// folder whose lock is free belongs to a session that no longer runs,
// whatever became of its process number since. On Linux the lock is the
// folder's own (flock on the folder), so it takes no name in the folder;
// on Windows it is a hidden file ".session" in it, held open.
//
// A base is safe when no other user can put anything in the place of what
// is made there: the user's own folder that no other user may write, or
// the system's with the sticky bit (as /tmp is); and every folder above it
// is the user's or the system's, and lets no one else write it but with
// the sticky bit. (A folder that the user's private group, of no other
// member, may write counts as the user's alone.) The folder is made there,
// held open, and looked at through what is held: the user's own, the
// object that was made, and then for the user alone. Every later step is
// taken relative to what is held, never through a link, so that nothing
// is written or removed outside the folder.
class PrivateFolder {
public:
    PrivateFolder();
    // Lets go of the lock; the folder stays unless remove() took it.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes the folder, named PREFIX-XXXXXX (mode 0700 on Linux; on Windows
    // a protected access list that allows the user alone), and takes its
    // lock. 0 or the error; `base()` names where it was to be made.
    ErrorCode create(std::string_view prefix);
    // Takes over `path`, a folder that a session left, as if this object had
    // made it: its lock taken, or kSessionRuns when its session or its
    // editor still holds it. The folder is opened in its base as create()
    // opens the one it made, and refused (kNotPrivate, kNoSafeBase) where
    // create() would not have used it.
    ErrorCode adopt(const std::string& path);
    // Where folders are made: the folder that create() makes its own in.
    const std::string& base() const { return base_; }
    // The base folders that create() passed over as not safe.
    const std::vector<PassedOver>& passedOver() const { return passedOver_; }
    // The folder's name, once made.
    const std::string& path() const { return path_; }
    // The name that `baseName` has in the folder.
    std::string nameOf(std::string_view baseName) const;
    // Makes a new file `baseName` in the folder that only the user may
    // read and write (mode 0600 on Linux), never through a link, and holds
    // it open in `file` to be written: 0 or the error.
    ErrorCode createFile(std::string_view baseName, PrivateFile& file);
    // The same, the file left empty.
    ErrorCode createFile(std::string_view baseName);
    // Adds `bytes` at the end of the file `baseName`, made as createFile()
    // makes it when it is not there: 0 or the error.
    ErrorCode append(std::string_view baseName, std::string_view bytes);
    // The bytes of the small file `baseName` (64 KiB at most): 0 or the error.
    ErrorCode read(std::string_view baseName, std::string& bytes) const;
    // Whether the layer keeps a file of its own by that name in the folder
    // (Windows' lock), which no other may take.
    static bool isLayersOwn(std::string_view baseName);
    // Sets the modification time of `baseName` in the folder far back (to
    // 1980), so that any write to the file, however soon, shows in its
    // state (stateOf), whatever the file system's clock tick: 0 or the error.
    ErrorCode backdate(std::string_view baseName);
    // Removes what the folder holds, and then the folder and its lock:
    // 0, or the first error (what could be removed is gone all the same).
    // A link is removed as a link, never followed.
    ErrorCode remove();

    // The lock, for runEditor() to share with the editor.
    std::intptr_t lock() const { return lock_; }

private:
    void close();

    std::string base_;
    std::vector<PassedOver> passedOver_;
    std::string path_;
    std::string name_;  // the folder's own name in the base
    std::intptr_t baseFolder_;
    std::intptr_t folder_;
    std::intptr_t lock_;
};

// One folder that create(prefix) made, the user's own, in any of the
// folders where private folders may have been made (whatever the
// variables that chose them say now).
struct SessionFolder {
    std::string path;
    // Its session, or the editor it started, still holds its lock.
    bool running = false;
    // The bytes of its file `recordName`, when it has one.
    std::string record;
};

// Those folders whose sessions still run, and those that sessions left
// behind (a crash, kill -9, or an edit kept on purpose), whose lock nobody
// holds; a folder that holds nothing and whose lock is free is a session
// starting, and passed over. Sorted by their names.
std::vector<SessionFolder> sessionFolders(std::string_view prefix, std::string_view recordName);

// The full names of the folders of sessionFolders() that were left.
std::vector<std::string> abandonedPrivateFolders(std::string_view prefix);

// `name` in full, from the root (the current folder before a relative
// one, links not resolved); the name as it is where that cannot be known.
std::string fullName(const std::string& name);

// Seconds since 1970 (UTC), and such a time as the user's clock shows it
// ("2026-12-18 06:40").
std::int64_t timeNow();
std::string localTimeText(std::int64_t seconds);

// The last part of a path: what follows its last separator.
std::string baseNameOf(const std::string& path);

// The editor the user chose, as its command text (which may carry
// arguments): VISUAL while standard input and output are a terminal, then
// EDITOR, then the system's own: `editor` where PATH has it, else `vi`;
// on Windows notepad.exe. A variable that is empty or all blanks is not set.
std::string chosenEditor();

// How an editor run by runEditor() ended.
struct EditorEnd {
    ErrorCode startError = 0;  // it could not be started: why
    ErrorCode waitError = 0;   // it could not be waited for: why
    int stoppedBy = 0;         // a watched signal came: the editor was ended, and so is the run
    // The terminal that the editor was given hung up while it ran (POSIX):
    // the editor's end is the hangup's, whatever status it ended with; the
    // hangup's signal (SIGHUP), or 0.
    int hungUp = 0;
    int signal = 0;                 // POSIX: the signal that ended the editor
    std::uint32_t status = 0;       // its exit status, when no signal ended it
    std::int64_t milliseconds = 0;  // how long it ran
    bool succeeded() const {
        return startError == 0 && waitError == 0 && stoppedBy == 0 && signal == 0 && status == 0;
    }
};

// Runs the editor's command text on `file`, which goes as one more argument
// and is never made part of the text, and waits for it to end. On Linux as
// `sh -c 'COMMAND "$@"' COMMAND FILE`, as a job of its own as a shell runs
// one: a process group of its own, which is the terminal's foreground
// group while it runs (where the program's standard input is the terminal
// and the program is in its foreground), the terminal given back after;
// when the editor stops (Ctrl-Z), the program stops too, and when it is
// continued, so is the editor. On Windows the text split as
// CommandLineToArgvW splits it, the program found on PATH (with PATHEXT's
// endings, never in the current folder) and started with CreateProcessW,
// a batch file through cmd, in a job object with what it starts. Meanwhile
// the interrupts typed on the terminal (SIGINT and SIGQUIT; Ctrl+C and
// Ctrl+Break) are left to the editor; a signal that `watch` notes (SIGTERM,
// SIGHUP, the console closing, ...) ends the whole editor, its group or
// its job, and the wait. With `folder`, the editor holds the folder's lock
// too (Linux), so that the folder is not taken for one that was left while
// the editor runs on, whatever became of the program.
EditorEnd runEditor(const std::string& command, const std::string& file,
                    const InterruptWatch& watch, const PrivateFolder* folder = nullptr);

// Starts `program` (a full name) with `args`, which no shell reads, and
// waits for it to end: the start and the wait that runEditor() makes.
EditorEnd runProgram(const std::string& program, const std::vector<std::string>& args);

// Whether the console is the program's own, made for it when it was started
// from Explorer, and closed the moment it ends: standard input and output
// are that console and it has no other program (GetConsoleProcessList gives
// 1). Never on other systems, nor from cmd, PowerShell or a script.
bool consoleIsOwn();

// Waits for a key to be pressed on the console (what was typed before is
// dropped first): 0 or the error.
ErrorCode waitForKey();

}  // namespace sys
