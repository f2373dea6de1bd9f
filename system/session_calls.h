// The session layer's primitives (see session.h), in one table as the file
// layer's are (system_calls.h): the rules in session.cpp are written once
// over it, and a test can put any entry's place with one of its own. Each
// system defines the primitives declared below (in `native`) in its own
// file (session_linux.cpp, session_win32.cpp), in the same divisions.
#pragma once

#include "session.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sys::detail {

// What a folder holds, one entry: its name, whether it is a folder itself
// (not a link to one), and whether it is the user's own.
struct FolderEntry {
    std::string name;
    bool folder = false;
    bool own = true;
};

// A folder, a file or a lock that the system holds open for the layer: a
// descriptor on Linux, a handle (or the layer's own record of one) on
// Windows.
using Held = std::intptr_t;
inline constexpr Held kNotHeld = -1;

// What the system says of a folder that is held open (or of a name in one,
// never through a link).
struct FolderStatus {
    bool folder = false;
    bool own = false;             // the user's
    bool system = false;          // the system's own: root's, SYSTEM's or the administrators'
    bool othersMayWrite = false;  // a user other than the owner may make or remove names in it
    bool sticky = false;          // ...but only their own (the sticky bit)
    std::uint64_t device = 0;     // which object it is, with `node`
    std::uint64_t node = 0;
};

// A folder where private folders may be made, and where its name came
// from (a variable's name; empty for the system's own).
struct BaseCandidate {
    std::string folder;
    std::string from;
};

// A program that was started: its number, and what the system lets the
// program wait on (a pidfd on Linux, or -1 where the kernel has none; a
// process handle on Windows). Before the start, `shared` may name a
// descriptor (the session's lock) that the program is to hold too.
struct Process {
    std::intptr_t id = -1;
    std::intptr_t handle = -1;
    std::intptr_t shared = -1;
    // POSIX: the program leads a process group of its own, which the stop
    // signals go to, and `terminal` (else -1) is the terminal it was given
    // as the foreground job. Windows: a job object that holds the program
    // and what it starts, or -1.
    bool group = false;
    std::intptr_t terminal = -1;
    std::intptr_t job = -1;
    // Set by the rules once it is being ended: the wait then lasts until
    // the whole group has ended. Set by the wait once its end was taken.
    bool ending = false;
    bool ended = false;
};

enum class Waited { ended, stopped, timedOut };

// openBase()'s failure where the name leads to something that is no
// folder (a missing one gives the system's "not found").
inline constexpr ErrorCode kNoFolder = 0x20000106;

// takeLock()'s failure where another session holds the lock.
inline constexpr ErrorCode kLockHeld = kSessionRuns;

// Waits without end.
inline constexpr int kForever = -1;

struct SessionCalls {
    // The private folder.
    // Where private folders may be made, in the order they are tried.
    std::vector<BaseCandidate> (*privateBases)();
    // Every folder where private folders may have been made, the one in use
    // among them: the runtime folders and the temporary ones, each once.
    ErrorCode (*searchedBases)(std::vector<std::string>& bases);
    // Opens the folder `name` (links followed: its name is the user's
    // word), gives the name that leads to it through no link, and the
    // status of the folder and of each folder above it, to the root.
    ErrorCode (*openBase)(const std::string& name, Held& folder, std::string& real,
                          std::vector<FolderStatus>& chain);
    // Makes a new folder PREFIX-XXXXXX in `folder`, its part XXXXXX random
    // (tried again while a name is taken), that the user alone may enter.
    ErrorCode (*makeFolder)(Held folder, std::string_view prefix, std::string& name);
    // Opens the folder `name` in `folder`, never through a link.
    ErrorCode (*openFolder)(Held folder, const std::string& name, Held& opened);
    ErrorCode (*statusOf)(Held folder, FolderStatus& status);
    // The status of `name` in `folder`, a link's own where it is one.
    ErrorCode (*statusAt)(Held folder, const std::string& name, FolderStatus& status);
    // Lets the user alone enter, read and write the folder, whatever the
    // umask (or the folder above it) gave it: 0, kNotPrivate where the
    // system then shows otherwise, or the error.
    ErrorCode (*makeUserAlone)(Held folder);
    void (*closeFolder)(Held folder);
    // What `folder` holds, "." and ".." left out.
    ErrorCode (*listFolder)(Held folder, std::vector<FolderEntry>& entries);
    // Removes a file, a link, or an empty folder `name` in `folder`.
    ErrorCode (*removeEntry)(Held folder, const std::string& name, bool isFolder);
    // A new file `name` in `folder`, which only the user may read and
    // write, held open for writing.
    ErrorCode (*createPrivateFile)(Held folder, const std::string& name, Held& file);
    // Writes all of `bytes` to the file (never synced to the disk).
    ErrorCode (*writeFile)(Held file, std::string_view bytes);
    ErrorCode (*closeFile)(Held file);
    // Adds `bytes` at the end of the user's own file `name` in `folder`
    // (no link), made for the user alone when it is not there.
    ErrorCode (*appendToFile)(Held folder, const std::string& name, std::string_view bytes);
    // The bytes of the user's own small file `name` in `folder` (no link),
    // up to `limit`.
    ErrorCode (*readSmallFile)(Held folder, const std::string& name, std::size_t limit,
                               std::string& bytes);
    // Sets the modification time of `name` in `folder` to the start of 1980.
    ErrorCode (*backdate)(Held folder, const std::string& name);
    // Takes the lock of the session folder `folder` and holds it until
    // dropLock(): waiting for a look of lockIsFree() to end, or, unless
    // `wait`, failing at once with kLockHeld when a session holds it.
    ErrorCode (*takeLock)(Held folder, bool wait, Held& lock);
    // Whether nobody holds the lock of the session folder `folder`.
    ErrorCode (*lockIsFree)(Held folder, bool& free);
    void (*dropLock)(Held lock);
    const char* (*separators)();  // what may stand between a folder and a name
    const char* (*lockName)();    // the lock's file in the folder, or ""

    // The environment.
    // The variable's value, as UTF-8; false when it is not set.
    bool (*environment)(const char* name, std::string& value);
    // The editor when the user named none.
    std::string (*defaultEditor)();
    // `name` in full, from the root: the current folder's name before it
    // when it is relative; links are not resolved.
    ErrorCode (*fullName)(const std::string& name, std::string& full);
    // Seconds since 1970 (UTC), and a time as the user's clock shows it.
    std::int64_t (*now)();
    std::string (*localTime)(std::int64_t seconds);

    // Programs.
    // Leaves the interrupts typed on the terminal to a program in the
    // foreground (true), or takes them back (false).
    void (*holdInterrupts)(bool held);
    ErrorCode (*startEditor)(const std::string& command, const std::string& file, Process& process);
    // Starts the program `program` (a full name) with `args`, neither read
    // by a shell.
    ErrorCode (*startProgram)(const std::string& program, const std::vector<std::string>& args,
                              Process& process);
    // Waits up to `milliseconds` (kForever) for the process to end, which
    // fills `end`, or for a signal that `watch` (when given) notes.
    Waited (*waitFor)(Process& process, const InterruptWatch* watch, int milliseconds,
                      EditorEnd& end);
    // Asks the process (its group, or its job) to end by `signal` (POSIX),
    // or ends it at once (signal 0, and always on Windows).
    void (*endProcess)(const Process& process, int signal);
    // Gives the terminal back to the program (POSIX), and lets go of it.
    void (*closeProcess)(Process& process);

    // The console.
    unsigned (*consoleProcessCount)();  // 0 where there is none
    bool (*streamsOnConsole)();         // standard input and output are the console
    ErrorCode (*waitForKey)();
};

// The table in use: the system's own, unless a test put entries of its own.
SessionCalls& sessionCalls();
// The system's own table.
const SessionCalls& nativeSessionCalls();

namespace native {
// The private folder.
std::vector<BaseCandidate> privateBases();
ErrorCode searchedBases(std::vector<std::string>& bases);
ErrorCode openBase(const std::string& name, Held& folder, std::string& real,
                   std::vector<FolderStatus>& chain);
ErrorCode makeFolder(Held folder, std::string_view prefix, std::string& name);
ErrorCode openFolder(Held folder, const std::string& name, Held& opened);
ErrorCode statusOf(Held folder, FolderStatus& status);
ErrorCode statusAt(Held folder, const std::string& name, FolderStatus& status);
ErrorCode makeUserAlone(Held folder);
void closeFolder(Held folder);
ErrorCode listFolder(Held folder, std::vector<FolderEntry>& entries);
ErrorCode removeEntry(Held folder, const std::string& name, bool isFolder);
ErrorCode createPrivateFile(Held folder, const std::string& name, Held& file);
ErrorCode writePrivateFile(Held file, std::string_view bytes);
ErrorCode closePrivateFile(Held file);
ErrorCode appendToFile(Held folder, const std::string& name, std::string_view bytes);
ErrorCode readSmallFile(Held folder, const std::string& name, std::size_t limit,
                        std::string& bytes);
ErrorCode backdate(Held folder, const std::string& name);
ErrorCode takeLock(Held folder, bool wait, Held& lock);
ErrorCode lockIsFree(Held folder, bool& free);
void dropLock(Held lock);
const char* nameSeparators();
const char* lockName();
// The environment.
bool environment(const char* name, std::string& value);
std::string defaultEditor();
ErrorCode fullName(const std::string& name, std::string& full);
std::int64_t now();
std::string localTime(std::int64_t seconds);
// Programs.
void holdInterrupts(bool held);
ErrorCode startEditor(const std::string& command, const std::string& file, Process& process);
ErrorCode startProgram(const std::string& program, const std::vector<std::string>& args,
                       Process& process);
Waited waitFor(Process& process, const InterruptWatch* watch, int milliseconds, EditorEnd& end);
void endProcess(const Process& process, int signal);
void closeProcess(Process& process);
// The console.
unsigned consoleProcessCount();
bool streamsOnConsole();
ErrorCode waitForKey();
}  // namespace native

#ifdef _WIN32
// The security that a new private folder is made with, and set again
// through its handle, as SDDL: a protected list (nothing inherited) that
// allows the user alone, passed on to what is made inside.
ErrorCode privateFolderSecurity(std::wstring& text);

// How an editor is started on Windows: the program found for the command's
// first word (a full path) and the rest of its words, in `args`, the file
// last. An .exe gets the command line that CommandLineToArgvW splits back
// into exactly these words; a batch file (.cmd, .bat) is run by cmd,
// `application`, as "cmd /d /v:off /s /c" with the words quoted as cmd
// reads them, or refused with kUnsafeForBatchFile where a word holds what
// cmd would read as its own ('%', '"', a line break).
ErrorCode editorCommandLine(const std::wstring& program, const std::vector<std::wstring>& args,
                            std::wstring& application, std::wstring& line);
#endif

}  // namespace sys::detail
