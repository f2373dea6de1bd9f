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

inline constexpr std::intptr_t kNoLock = -1;

// takeLock()'s failure where another session holds the lock.
inline constexpr ErrorCode kLockHeld = kSessionRuns;

// Waits without end.
inline constexpr int kForever = -1;

struct SessionCalls {
    // The private folder.
    // Where private folders are made.
    ErrorCode (*privateBase)(std::string& base);
    // A new folder PREFIX-XXXXXX in `base` that only the user may enter.
    ErrorCode (*makePrivateFolder)(const std::string& base, std::string_view prefix,
                                   std::string& path);
    // Every folder where private folders may have been made, the one in use
    // among them: the runtime folders and the temporary ones, each once.
    ErrorCode (*privateBases)(std::vector<std::string>& bases);
    // What `folder` holds, "." and ".." left out.
    ErrorCode (*listFolder)(const std::string& folder, std::vector<FolderEntry>& entries);
    // Removes a file, a link, or an empty folder.
    ErrorCode (*removeEntry)(const std::string& name, bool folder);
    // A new empty file that only the user may read and write.
    ErrorCode (*createPrivateFile)(const std::string& name);
    // Adds `bytes` at the end of the user's own file `name` (no link).
    ErrorCode (*appendToFile)(const std::string& name, std::string_view bytes);
    // The bytes of the user's own small file `name` (no link), up to `limit`.
    ErrorCode (*readSmallFile)(const std::string& name, std::size_t limit, std::string& bytes);
    // Sets the file's modification time to the start of 1980.
    ErrorCode (*backdate)(const std::string& name);
    // Takes the lock of the session folder `folder` and holds it until
    // dropLock(): waiting for a look of lockIsFree() to end, or, unless
    // `wait`, failing at once with kLockHeld when a session holds it.
    ErrorCode (*takeLock)(const std::string& folder, bool wait, std::intptr_t& lock);
    // Whether nobody holds the lock of the session folder `folder`.
    ErrorCode (*lockIsFree)(const std::string& folder, bool& free);
    void (*dropLock)(std::intptr_t lock);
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
ErrorCode privateBase(std::string& base);
ErrorCode makePrivateFolder(const std::string& base, std::string_view prefix, std::string& path);
ErrorCode privateBases(std::vector<std::string>& bases);
ErrorCode listFolder(const std::string& folder, std::vector<FolderEntry>& entries);
ErrorCode removeEntry(const std::string& name, bool folder);
ErrorCode createPrivateFile(const std::string& name);
ErrorCode appendToFile(const std::string& name, std::string_view bytes);
ErrorCode readSmallFile(const std::string& name, std::size_t limit, std::string& bytes);
ErrorCode backdate(const std::string& name);
ErrorCode takeLock(const std::string& folder, bool wait, std::intptr_t& lock);
ErrorCode lockIsFree(const std::string& folder, bool& free);
void dropLock(std::intptr_t lock);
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
