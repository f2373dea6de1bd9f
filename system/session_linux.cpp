// The session layer's primitives on Linux (see session_calls.h): folders by
// mkdtemp, session locks by flock (which the kernel lets go of when the
// process ends, however it ends), the editor run by /bin/sh through
// posix_spawn and waited for on a pidfd beside the watch's wake pipe.
//
// Divisions, as in session_win32.cpp: the private folder; the environment;
// programs; the console.
#include "session_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sys::detail::native {

namespace {

bool isFolder(const char* name) {
    struct stat status {};
    return ::stat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

ErrorCode closed(int file) { return ::close(file) == 0 ? 0 : errno; }

}  // namespace

// The private folder.

// The first of the runtime folder and the temporary ones that is set and is
// a folder: a variable that names no folder is passed over, as the C
// library's temporary files pass over such a TMPDIR.
ErrorCode privateBase(std::string& base) {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0' && isFolder(value)) {
            base = value;
            return 0;
        }
    }
    base = "/tmp";
    return 0;
}

ErrorCode makePrivateFolder(const std::string& base, std::string_view prefix, std::string& path) {
    std::string name = base;
    if (name.empty() || name.back() != '/') name += '/';
    name.append(prefix).append("-XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) return errno;
    // mkdtemp's 0700 is cut by the umask; the folder must still take files.
    if (::chmod(name.c_str(), 0700) != 0) {
        const ErrorCode error = errno;
        ::rmdir(name.c_str());
        return error;
    }
    path = std::move(name);
    return 0;
}

ErrorCode listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return errno;
    DIR* dir = ::fdopendir(opened);
    if (dir == nullptr) {
        const ErrorCode error = errno;
        ::close(opened);
        return error;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) return errno;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // An entry removed meanwhile is no longer there to list.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(
            {std::string(name), S_ISDIR(status.st_mode), status.st_uid == ::geteuid()});
    }
}

ErrorCode removeEntry(const std::string& name, bool folder) {
    const int result = folder ? ::rmdir(name.c_str()) : ::unlink(name.c_str());
    return result == 0 ? 0 : errno;
}

// Made with its mode set whatever the umask is; a link already there is
// not followed.
ErrorCode createPrivateFile(const std::string& name) {
    const int made =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return errno;
    if (::fchmod(made, 0600) != 0) {
        const ErrorCode error = errno;
        ::close(made);
        return error;
    }
    return closed(made);
}

ErrorCode backdate(const std::string& name) {
    constexpr time_t k1980 = 315532800;
    const timespec times[2] = {{0, UTIME_OMIT}, {k1980, 0}};
    return ::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

ErrorCode takeLock(const std::string& name, std::intptr_t& lock) {
    const int made = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return errno;
    if (::flock(made, LOCK_EX | LOCK_NB) != 0) {
        const ErrorCode error = errno;
        ::close(made);
        return error;
    }
    lock = made;
    return 0;
}

// The lock taken for a moment, and let go at once by the close.
ErrorCode lockIsFree(const std::string& name, bool& free) {
    const int opened = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return errno;
    const bool taken = ::flock(opened, LOCK_EX | LOCK_NB) == 0;
    const ErrorCode error = taken || errno == EWOULDBLOCK ? 0 : errno;
    ::close(opened);
    free = taken;
    return error;
}

void dropLock(std::intptr_t lock) { ::close(static_cast<int>(lock)); }

const char* nameSeparators() { return "/"; }

// The environment.

bool environment(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

namespace {
// Whether a folder of PATH (the shell's own default where it is unset)
// holds `program`, a file that may be run.
bool onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        // An empty folder of PATH is the current one, as for the shell.
        const std::string_view folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string name = std::string(folder) + "/" + std::string(program);
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(name.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}
}  // namespace

// Debian's choice of editor for the whole system, else the one POSIX names.
std::string defaultEditor() { return onPath("editor") ? "editor" : "vi"; }

// Programs.

namespace {
// The interrupts typed on a terminal, which the editor in the foreground
// owns while it runs, and SIGCHLD, whose SIG_IGN (inherited from whoever
// started the program) would make the editor's end go unseen.
constexpr int kHeldSignals[] = {SIGINT, SIGQUIT, SIGCHLD};
struct sigaction heldActions[std::size(kHeldSignals)];
bool held = false;
}  // namespace

void holdInterrupts(bool hold) {
    if (hold == held) return;
    for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
        if (hold) {
            struct sigaction action {};
            action.sa_handler = kHeldSignals[i] == SIGCHLD ? SIG_DFL : SIG_IGN;
            sigemptyset(&action.sa_mask);
            ::sigaction(kHeldSignals[i], &action, &heldActions[i]);
        } else {
            ::sigaction(kHeldSignals[i], &heldActions[i], nullptr);
        }
    }
    held = hold;
}

namespace {
// Whether the shell may run `command` by exec, its own process becoming
// the editor's: one simple command, whose first word is a program's name.
// A shell that waits for the editor instead (dash does) dies of a Ctrl-C
// that the editor took, once the editor ends, and lives on after a signal
// that ended it, leaving the editor running. Quotes are followed only to
// see which characters the shell would read as its own: a command list,
// a pipe, a subshell or a compound command is no simple command; nor is
// one that starts with an assignment (exec would take it for the program).
bool runsByExec(std::string_view command) {
    static constexpr std::string_view kReserved[] = {"!",    "{",    "}",     "case", "do",  "done",
                                                     "elif", "else", "esac",  "fi",   "for", "if",
                                                     "in",   "then", "until", "while"};
    std::string first;  // the first word, its quotes taken off
    bool started = false;
    bool inFirst = true;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
                continue;
            }
            if (quote == '"' && c == '\\' && i + 1 < command.size()) c = command[++i];
        } else if (c == '\'' || c == '"') {
            quote = c;
            started = true;
            continue;
        } else if (c == '\\' && i + 1 < command.size()) {
            c = command[++i];
        } else if (std::string_view(";&|()\n`").find(c) != std::string_view::npos) {
            return false;
        } else if (c == ' ' || c == '\t') {
            if (started) inFirst = false;
            continue;
        }
        started = true;
        if (inFirst) first += c;
    }
    if (quote != 0 || !started || first.find('=') != std::string::npos) return false;
    return std::find(std::begin(kReserved), std::end(kReserved), first) == std::end(kReserved);
}
}  // namespace

// As git runs an editor: the user's text is the shell's command, the file
// one more argument that "$@" passes on, so that no character of its name
// is ever read by the shell; a simple command by exec. The editor gets the
// dispositions the program was started with: an interrupt that was ignored
// (a job started with &) stays ignored, and the rest are the defaults.
ErrorCode startEditor(const std::string& command, const std::string& file, Process& process) {
    if (command.find('\0') != std::string::npos || file.find('\0') != std::string::npos) {
        return EINVAL;
    }
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes); error != 0) return error;
    const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> destroyer(
        &attributes, ::posix_spawnattr_destroy);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
        struct sigaction now {};
        ::sigaction(kHeldSignals[i], nullptr, &now);
        const struct sigaction& before = held ? heldActions[i] : now;
        if (before.sa_handler != SIG_IGN || kHeldSignals[i] == SIGCHLD) {
            sigaddset(&defaults, kHeldSignals[i]);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes, &defaults); error != 0)
        return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes, &none); error != 0)
        return error;
    if (const int error =
            ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                                       POSIX_SPAWN_SETSIGMASK));
        error != 0) {
        return error;
    }
    const std::string script = (runsByExec(command) ? "exec " : "") + command + " \"$@\"";
    const char* argv[] = {"sh", "-c", script.c_str(), command.c_str(), file.c_str(), nullptr};
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes,
                                        const_cast<char* const*>(argv), environ);
        error != 0) {
        return error;
    }
    process.id = pid;
    // A kernel without pidfds (or a sandbox that forbids them) is waited on
    // by looking at the process between short waits.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    process.handle = pidfd >= 0 ? pidfd : -1;
    return 0;
}

namespace {
// How often the end of a process is looked for where no pidfd tells it.
constexpr int kLookEveryMs = 50;

void takeStatus(int status, EditorEnd& end) {
    if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    } else {
        end.status = static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
}
}  // namespace

Waited waitFor(Process& process, const InterruptWatch* watch, int milliseconds, EditorEnd& end) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    const int wake = watch != nullptr ? static_cast<int>(watch->signalDescriptor()) : -1;
    const int pidfd = static_cast<int>(process.handle);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(process.id), &status, WNOHANG);
        if (done == process.id) {
            takeStatus(status, end);
            return Waited::ended;
        }
        if (done < 0 && errno != EINTR) {
            end.waitError = errno;
            return Waited::ended;
        }
        if (watch != nullptr && watch->signal() != 0) return Waited::stopped;
        int wait = kForever;
        if (milliseconds != kForever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Waited::timedOut;
            wait = static_cast<int>(left.count());
        }
        // Without a pidfd nothing wakes the wait when the process ends.
        if (pidfd < 0 && (wait == kForever || wait > kLookEveryMs)) wait = kLookEveryMs;
        pollfd fds[2];
        nfds_t count = 0;
        if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
        // A signal cuts the wait short (EINTR): either way, look again.
        ::poll(fds, count, wait);
    }
}

void endProcess(const Process& process, int signal) {
    ::kill(static_cast<pid_t>(process.id), signal != 0 ? signal : SIGKILL);
}

void closeProcess(Process& process) {
    if (process.handle >= 0) ::close(static_cast<int>(process.handle));
    process = {};
}

// The console: Linux gives a program none of its own.

unsigned consoleProcessCount() { return 0; }

bool streamsOnConsole() { return false; }

ErrorCode waitForKey() { return 0; }

}  // namespace sys::detail::native
