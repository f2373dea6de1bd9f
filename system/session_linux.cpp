// The session layer's primitives on Linux (see session_calls.h): folders
// held as descriptors, each step taken relative to one (openat, mkdirat,
// fstatat, unlinkat) and never through a link; session locks by flock on
// the folder itself (which the kernel lets go of when the last process
// that holds it ends, however it ends), the editor run by /bin/sh through
// posix_spawn as a job of its own and waited for on a pidfd beside the
// watch's wake pipe.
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
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace sys::detail::native {

namespace {

ErrorCode closed(int file) { return ::close(file) == 0 ? 0 : errno; }

int fd(Held held) { return static_cast<int>(held); }

// Whether the folder's group is the user's private group: the user's own
// group, named as the user is, with no other member. A folder that it may
// write is the user's alone (as where each user's umask is 002).
bool userPrivateGroup(gid_t gid) {
    if (gid != ::getegid()) return false;
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_gid != gid) return false;
    const std::string name = user->pw_name;
    const struct group* found = ::getgrgid(gid);
    if (found == nullptr || name != found->gr_name) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) return false;
    }
    return true;
}

FolderStatus statusFrom(const struct stat& st) {
    FolderStatus status;
    status.folder = S_ISDIR(st.st_mode);
    status.own = st.st_uid == ::geteuid();
    status.system = st.st_uid == 0;
    status.othersMayWrite = (st.st_mode & S_IWOTH) != 0 ||
                            ((st.st_mode & S_IWGRP) != 0 && !userPrivateGroup(st.st_gid));
    status.sticky = (st.st_mode & S_ISVTX) != 0;
    status.device = st.st_dev;
    status.node = st.st_ino;
    return status;
}

}  // namespace

// The private folder.

std::vector<BaseCandidate> privateBases() {
    std::vector<BaseCandidate> bases;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') bases.push_back({value, variable});
    }
    bases.push_back({"/tmp", ""});
    return bases;
}

// Where a run with other variables would have made its folders: the
// runtime folder named now, the one the system makes for the user
// (/run/user/UID) where it is the user's, the temporary folder named now,
// and /tmp, each folder once.
ErrorCode searchedBases(std::vector<std::string>& bases) {
    bases.clear();
    std::vector<std::pair<dev_t, ino_t>> seen;
    const auto add = [&](const std::string& folder, bool mustBeOwn) {
        struct stat status {};
        if (folder.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return;
        if (mustBeOwn && status.st_uid != ::geteuid()) return;
        const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) return;
        seen.push_back(identity);
        bases.push_back(folder);
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    add(runtime != nullptr ? runtime : "", false);
    add("/run/user/" + std::to_string(::geteuid()), true);
    const char* temporary = std::getenv("TMPDIR");
    add(temporary != nullptr ? temporary : "", false);
    add("/tmp", false);
    return 0;
}

// Walked down from the root one folder at a time, each opened through no
// link, so that the status of each is of the folder that leads to the next.
ErrorCode openBase(const std::string& name, Held& folder, std::string& real,
                   std::vector<FolderStatus>& chain) {
    const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(name.c_str(), nullptr),
                                                          std::free);
    if (resolved == nullptr) return errno == ENOTDIR ? kNoFolder : errno;
    const std::string path = resolved.get();
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return errno;
    chain.clear();
    for (std::size_t start = 1;;) {
        struct stat st {};
        if (::fstat(at, &st) != 0) {
            const ErrorCode error = errno;
            ::close(at);
            return error;
        }
        chain.push_back(statusFrom(st));
        if (start >= path.size()) break;
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const ErrorCode error = errno;
        ::close(at);
        if (next < 0) return error == ENOTDIR ? kNoFolder : error;
        at = next;
    }
    std::reverse(chain.begin(), chain.end());
    folder = at;
    real = path;
    return 0;
}

ErrorCode makeFolder(Held folder, std::string_view prefix, std::string& name) {
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return errno;
        }
        std::string made = std::string(prefix) + "-";
        for (const unsigned char byte : random) made += kLetters[byte % kLetters.size()];
        if (::mkdirat(fd(folder), made.c_str(), 0700) == 0) {
            name = std::move(made);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

ErrorCode openFolder(Held folder, const std::string& name, Held& opened) {
    const int made =
        ::openat(fd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) return errno;
    opened = made;
    return 0;
}

ErrorCode statusOf(Held folder, FolderStatus& status) {
    struct stat st {};
    if (::fstat(fd(folder), &st) != 0) return errno;
    status = statusFrom(st);
    return 0;
}

ErrorCode statusAt(Held folder, const std::string& name, FolderStatus& status) {
    struct stat st {};
    if (::fstatat(fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    status = statusFrom(st);
    return 0;
}

// mkdir's 0700 is cut by the umask; the folder must still take files.
// Looked at again through the descriptor: 0700, no more and no less.
ErrorCode makeUserAlone(Held folder) {
    struct stat st {};
    if (::fchmod(fd(folder), 0700) != 0 || ::fstat(fd(folder), &st) != 0) return errno;
    return (st.st_mode & 07777) == 0700 ? 0 : kNotPrivate;
}

void closeFolder(Held folder) { ::close(fd(folder)); }

ErrorCode listFolder(Held folder, std::vector<FolderEntry>& entries) {
    const int opened = ::openat(fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

ErrorCode removeEntry(Held folder, const std::string& name, bool isFolder) {
    return ::unlinkat(fd(folder), name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

// Made with its mode set whatever the umask is; a link already there is
// not followed.
ErrorCode createPrivateFile(Held folder, const std::string& name, Held& file) {
    const int made = ::openat(fd(folder), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return errno;
    if (::fchmod(made, 0600) != 0) {
        const ErrorCode error = errno;
        ::close(made);
        return error;
    }
    file = made;
    return 0;
}

ErrorCode writePrivateFile(Held file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd(file), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

ErrorCode closePrivateFile(Held file) { return closed(fd(file)); }

namespace {
// Opens `name` in `folder`, never through a link, and checks that it is a
// plain file of the user's own.
int openOwnFile(Held folder, const std::string& name, int flags, ErrorCode& error) {
    const int opened =
        ::openat(fd(folder), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (opened < 0) {
        error = errno;
        return -1;
    }
    struct stat status {};
    error = ::fstat(opened, &status) != 0  ? errno
            : !S_ISREG(status.st_mode)     ? kNotARegularFile
            : status.st_uid != ::geteuid() ? EPERM
                                           : 0;
    if (error != 0) {
        ::close(opened);
        return -1;
    }
    return opened;
}
}  // namespace

ErrorCode appendToFile(Held folder, const std::string& name, std::string_view bytes) {
    ErrorCode error = 0;
    const int file = openOwnFile(folder, name, O_WRONLY | O_APPEND | O_CREAT, error);
    if (file < 0) return error;
    // Made with the mode set whatever the umask is.
    if (::fchmod(file, 0600) != 0) error = errno;
    while (error == 0 && !bytes.empty()) {
        const ssize_t n = ::write(file, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (const ErrorCode closing = closed(file); error == 0) error = closing;
    return error;
}

ErrorCode readSmallFile(Held folder, const std::string& name, std::size_t limit,
                        std::string& bytes) {
    ErrorCode error = 0;
    const int file = openOwnFile(folder, name, O_RDONLY, error);
    if (file < 0) return error;
    bytes.clear();
    char buffer[4096];
    while (bytes.size() < limit) {
        const ssize_t n = ::read(file, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file);
    return error;
}

ErrorCode backdate(Held folder, const std::string& name) {
    constexpr time_t k1980 = 315532800;
    const timespec times[2] = {{0, UTIME_OMIT}, {k1980, 0}};
    return ::utimensat(fd(folder), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

namespace {
// A description of its own of the folder held, whose flock is apart from
// every other's, this process's own included.
int openAgain(Held folder) { return ::openat(fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
}  // namespace

// The folder itself is locked, by a descriptor that the editor may share:
// no lock file takes a name in the folder, nor gets a mode from the umask.
ErrorCode takeLock(Held folder, bool wait, Held& lock) {
    const int opened = openAgain(folder);
    if (opened < 0) return errno;
    int result = 0;
    do {
        result = ::flock(opened, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const ErrorCode error = errno == EWOULDBLOCK ? kLockHeld : errno;
        ::close(opened);
        return error;
    }
    lock = opened;
    return 0;
}

// The lock taken for a moment, and let go at once by the close.
ErrorCode lockIsFree(Held folder, bool& free) {
    const int opened = openAgain(folder);
    if (opened < 0) return errno;
    const bool taken = ::flock(opened, LOCK_EX | LOCK_NB) == 0;
    const ErrorCode error = taken || errno == EWOULDBLOCK ? 0 : errno;
    ::close(opened);
    free = taken;
    return error;
}

void dropLock(Held lock) { ::close(fd(lock)); }

const char* lockName() { return ""; }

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

ErrorCode fullName(const std::string& name, std::string& full) {
    if (name.starts_with('/')) {
        full = name;
        return 0;
    }
    std::string folder(4096, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return errno;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    full = folder + (folder.ends_with('/') ? "" : "/") + name;
    return 0;
}

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

std::string localTime(std::int64_t seconds) {
    const time_t time = static_cast<time_t>(seconds);
    struct tm local {};
    char text[64];
    if (::localtime_r(&time, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return std::to_string(seconds);
    }
    return text;
}

// Programs.

namespace {
// The interrupts typed on a terminal, which the editor in the foreground
// owns while it runs, and SIGCHLD, whose SIG_IGN (inherited from whoever
// started the program) would make the editor's end go unseen, and which
// wakes the wait when the editor stops; SIGCONT tells that the program
// was stopped with the editor and is continued.
constexpr int kHeldSignals[] = {SIGINT, SIGQUIT, SIGCHLD, SIGCONT};
struct sigaction heldActions[std::size(kHeldSignals)];
bool held = false;
// Written to by SIGCHLD's handler, read by the wait.
int childPipe[2] = {-1, -1};
volatile std::sig_atomic_t continued = 0;

extern "C" void noteChild(int signal) {
    const int saved = errno;
    if (signal == SIGCONT) continued = 1;
    if (childPipe[1] >= 0) [[maybe_unused]]
        const ssize_t ignored = ::write(childPipe[1], "", 1);
    errno = saved;
}

void drain(int pipe) {
    char bytes[64];
    while (pipe >= 0 && ::read(pipe, bytes, sizeof bytes) > 0) {
    }
}

// Makes `group` the foreground group of `terminal`: from the background,
// where SIGTTOU would stop the program, with SIGTTOU blocked.
void giveTerminal(int terminal, pid_t group) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &before);
    ::tcsetpgrp(terminal, group);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Whether the terminal hung up: what is open on it then fails, or polls
// as hung up.
bool hungUp(int terminal) {
    pollfd look = {terminal, POLLIN, 0};
    if (::poll(&look, 1, 0) == 1 && (look.revents & (POLLHUP | POLLNVAL)) != 0) return true;
    return ::tcgetpgrp(terminal) < 0 && errno != ENOTTY;
}

// The terminal that the editor is given as a shell gives one to a job:
// standard input, when it is a terminal whose foreground is the program's.
int terminalToGive() {
    if (::isatty(STDIN_FILENO) != 1) return -1;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}
}  // namespace

void holdInterrupts(bool hold) {
    if (hold == held) return;
    if (hold) {
        if (::pipe2(childPipe, O_NONBLOCK | O_CLOEXEC) != 0) childPipe[0] = childPipe[1] = -1;
    }
    // What the editor started and left is the program's to reap while the
    // editor runs, so that the end of the editor's whole job can be told.
    ::prctl(PR_SET_CHILD_SUBREAPER, hold ? 1 : 0);
    for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
        if (hold) {
            struct sigaction action {};
            const int signal = kHeldSignals[i];
            action.sa_handler = signal == SIGCHLD || signal == SIGCONT ? noteChild : SIG_IGN;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, &heldActions[i]);
        } else {
            ::sigaction(kHeldSignals[i], &heldActions[i], nullptr);
        }
    }
    if (!hold) {
        for (int& end : childPipe) {
            if (end >= 0) ::close(std::exchange(end, -1));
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

namespace {
// Spawns `path` with `argv`, its signals at the defaults the program was
// started with (an interrupt that was ignored, as for a job started with &,
// stays ignored), in a process group of its own, given `process.terminal`
// as its foreground, and holding `process.shared` too.
ErrorCode spawn(const char* path, const char* const* argv, Process& process) {
    posix_spawnattr_t attributes;
    if (const int error = ::posix_spawnattr_init(&attributes); error != 0) return error;
    const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> destroyer(
        &attributes, ::posix_spawnattr_destroy);
    posix_spawn_file_actions_t actions;
    if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
    const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)>
        actionsDestroyer(&actions, ::posix_spawn_file_actions_destroy);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
        struct sigaction now {};
        ::sigaction(kHeldSignals[i], nullptr, &now);
        const struct sigaction& before = held ? heldActions[i] : now;
        if (before.sa_handler != SIG_IGN || kHeldSignals[i] == SIGCHLD ||
            kHeldSignals[i] == SIGCONT) {
            sigaddset(&defaults, kHeldSignals[i]);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes, &defaults); error != 0)
        return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes, &none); error != 0)
        return error;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
    if (const int error = ::posix_spawnattr_setpgroup(&attributes, 0); error != 0) return error;
    if (const int error = ::posix_spawnattr_setflags(&attributes, flags); error != 0) return error;
    const int terminal = static_cast<int>(process.terminal);
    // The child takes the terminal itself before it runs the editor, which
    // would otherwise be stopped by its first read of it.
    if (terminal >= 0) {
        if (const int error = ::posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal);
            error != 0)
            return error;
    }
    // Its own number again clears its close-on-exec flag.
    if (process.shared >= 0) {
        const int shared = static_cast<int>(process.shared);
        if (const int error = ::posix_spawn_file_actions_adddup2(&actions, shared, shared);
            error != 0)
            return error;
    }
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, path, &actions, &attributes,
                                        const_cast<char* const*>(argv), environ);
        error != 0) {
        return error;
    }
    process.id = pid;
    process.group = true;
    // A kernel without pidfds (or a sandbox that forbids them) is waited on
    // by looking at the process between short waits.
    const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
    process.handle = pidfd >= 0 ? pidfd : -1;
    return 0;
}
}  // namespace

// As git runs an editor: the user's text is the shell's command, the file
// one more argument that "$@" passes on, so that no character of its name
// is ever read by the shell; a simple command by exec. As a shell runs a
// job: in a process group of its own, which every stop signal reaches
// whatever the shell started, and on a terminal the foreground job.
ErrorCode startEditor(const std::string& command, const std::string& file, Process& process) {
    if (command.find('\0') != std::string::npos || file.find('\0') != std::string::npos) {
        return EINVAL;
    }
    const std::string script = (runsByExec(command) ? "exec " : "") + command + " \"$@\"";
    const char* argv[] = {"sh", "-c", script.c_str(), command.c_str(), file.c_str(), nullptr};
    process.terminal = terminalToGive();
    const ErrorCode error = spawn("/bin/sh", argv, process);
    if (error != 0) process.terminal = -1;
    return error;
}

ErrorCode startProgram(const std::string& program, const std::vector<std::string>& args,
                       Process& process) {
    std::vector<const char*> argv = {program.c_str()};
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) return EINVAL;
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    process.terminal = terminalToGive();
    const ErrorCode error = spawn(program.c_str(), argv.data(), process);
    if (error != 0) process.terminal = -1;
    return error;
}

namespace {
// How often the end of a process is looked for where no pidfd tells it.
constexpr int kLookEveryMs = 50;

// The editor stopped (Ctrl-Z, or a stop signal): as a shell does for a
// job, the program takes its terminal back and stops too, so that the
// shell it was started from has the terminal; when it is continued, it
// gives the terminal to the editor again (if it is the foreground once
// more) and continues it. A program that cannot stop (its group has no
// shell to continue it) gives the editor a moment before it continues it.
void stopWithTheEditor(Process& process) {
    if (process.terminal >= 0) giveTerminal(static_cast<int>(process.terminal), ::getpgrp());
    continued = 0;
    ::kill(0, SIGTSTP);
    if (continued == 0) ::usleep(200 * 1000);
    // Started in the background (&) and then brought to the foreground
    // (fg), the program has a terminal to give now.
    if (process.terminal < 0) process.terminal = terminalToGive();
    const int terminal = static_cast<int>(process.terminal);
    if (terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp()) {
        giveTerminal(terminal, static_cast<pid_t>(process.id));
    }
    ::kill(-static_cast<pid_t>(process.id), SIGCONT);
}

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
        drain(childPipe[0]);
        const pid_t id = static_cast<pid_t>(process.id);
        const pid_t done = process.ended ? 0 : ::waitpid(id, &status, WNOHANG | WUNTRACED);
        if (done == process.id && WIFSTOPPED(status)) {
            stopWithTheEditor(process);
            continue;
        }
        if (done == process.id) {
            takeStatus(status, end);
            process.ended = true;
            // A terminal that hung up sends its hangup to its foreground,
            // the editor, alone: the program learns of it here.
            if (process.terminal >= 0 && hungUp(static_cast<int>(process.terminal))) {
                end.hungUp = SIGHUP;
            }
        }
        if (done < 0 && errno != EINTR) {
            end.waitError = errno;
            return Waited::ended;
        }
        // Once it is being ended, the editor is over when all its group is:
        // the processes of it that were left to the program are reaped.
        if (process.ended && process.ending && process.group) {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
        if (process.ended && (!process.ending || !process.group || ::kill(-id, 0) != 0)) {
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
        // Without a pidfd nothing wakes the wait when the process ends, nor
        // anything when the rest of its group does.
        if ((pidfd < 0 || process.ended) && (wait == kForever || wait > kLookEveryMs)) {
            wait = kLookEveryMs;
        }
        pollfd fds[3];
        nfds_t count = 0;
        // A pidfd stays readable once its process has ended.
        if (pidfd >= 0 && !process.ended) fds[count++] = {pidfd, POLLIN, 0};
        if (wake >= 0) fds[count++] = {wake, POLLIN, 0};
        if (childPipe[0] >= 0) fds[count++] = {childPipe[0], POLLIN, 0};
        // A signal cuts the wait short (EINTR): either way, look again.
        ::poll(fds, count, wait);
    }
}

// The whole group, continued too where it was stopped, so that the
// signal can end it.
void endProcess(const Process& process, int signal) {
    const pid_t id = static_cast<pid_t>(process.id);
    const pid_t target = process.group ? -id : id;
    ::kill(target, signal != 0 ? signal : SIGKILL);
    if (signal != 0) ::kill(target, SIGCONT);
}

void closeProcess(Process& process) {
    if (process.terminal >= 0) giveTerminal(static_cast<int>(process.terminal), ::getpgrp());
    if (process.handle >= 0) ::close(static_cast<int>(process.handle));
    process = {};
}

// The console: Linux gives a program none of its own.

unsigned consoleProcessCount() { return 0; }

bool streamsOnConsole() { return false; }

ErrorCode waitForKey() { return 0; }

}  // namespace sys::detail::native
