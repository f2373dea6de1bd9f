// The file layer's primitives on Linux (see system_calls.h), and its
// standard streams and stop signals. Linux's own calls make the rules
// cheaper to keep: unnamed temporaries (O_TMPFILE) named through
// /proc/self/fd or AT_EMPTY_PATH, and fallocate without changing the size.
//
// Divisions, as in file_io_win32.cpp: what a name is; opening and closing;
// temporaries and scratch space; data; putting in place; waiting and the
// rest; the table; the standard streams; signals.
#include "file_io.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace sys::detail::native {

// The signal the live InterruptWatch noted, or 0, and the pipe its handler
// writes a byte to, so that a wait in poll() ends the moment a signal comes
// (however close before the wait it came).
volatile std::sig_atomic_t caughtSignal = 0;
int wakePipe[2] = {-1, -1};

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The other signals whose default ends the process and that come from
// outside it (the real-time ones are added where they are watched).
constexpr int kOtherEndingSignals[] = {SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2,   SIGPOLL,
                                       SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};

extern "C" void noteStopSignal(int signal) {
    caughtSignal = signal;
    const int saved = errno;
    if (wakePipe[1] >= 0) [[maybe_unused]]
        const ssize_t ignored = ::write(wakePipe[1], "", 1);
    errno = saved;
}

int fd(NativeFile file) { return static_cast<int>(file); }

std::ptrdiff_t failedWith(int error) { return -static_cast<std::ptrdiff_t>(error); }

// What a name is.

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void factsFrom(const struct stat& status, FileFacts& facts) {
    facts.kind = S_ISREG(status.st_mode)   ? FileKind::regular
                 : S_ISDIR(status.st_mode) ? FileKind::folder
                 : S_ISLNK(status.st_mode) ? FileKind::link
                                           : FileKind::other;
    facts.identified = true;
    facts.identity = {static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      0,
                      {}};
    facts.links = status.st_nlink;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.modified = nanoseconds(status.st_mtim);
    facts.changed = nanoseconds(status.st_ctim);
    facts.mode = status.st_mode & 07777;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
    facts.own = status.st_uid == ::geteuid();
    facts.systems = status.st_uid == 0;
    facts.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.sticky = (status.st_mode & S_ISVTX) != 0;
}

// A name with a NUL byte in it would be cut short there by every call that
// takes it, and name another file: it names none.
bool cutShort(const std::string& name) { return name.find('\0') != std::string::npos; }

ErrorCode lookAt(const std::string& name, FileFacts& facts) {
    if (cutShort(name)) return EINVAL;
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return errno;
    factsFrom(status, facts);
    return 0;
}

ErrorCode lookAtOpen(NativeFile file, FileFacts& facts) {
    struct stat status {};
    if (::fstat(fd(file), &status) != 0) return errno;
    factsFrom(status, facts);
    return 0;
}

// The folder is held (O_PATH) while its name's last part is opened without
// following a link (O_PATH | O_NOFOLLOW), so that both facts are of what
// the descriptors hold, whatever is renamed meanwhile. A name that ends in
// a slash, ".", or ".." has no last part of its own to look at: it is
// looked at as the system resolves it. A link in /proc that stands for an
// open file with no name (a pipe, a socket, a terminal's device reached as
// a descriptor) is looked through: no one else can change it, and its
// target is no path to follow.
ErrorCode lookAtName(const std::string& name, FileFacts& folder, NativeFile& held,
                     FileFacts& facts) {
    if (cutShort(name) || name.empty()) return name.empty() ? ENOENT : EINVAL;
    const std::size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string folderName = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : name.substr(0, slash);
    const bool plain = !base.empty() && base != "." && base != "..";
    const int dir =
        ::open(plain ? folderName.c_str() : name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    struct stat status {};
    if (::fstat(dir, &status) != 0) {
        const int error = errno;
        ::close(dir);
        return error;
    }
    factsFrom(status, folder);
    int found = plain ? ::openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                      : ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    int error = found < 0 ? errno : 0;
    if (found >= 0 && ::fstat(found, &status) != 0) error = errno;
    struct statfs system {};
    if (error == 0 && S_ISLNK(status.st_mode) && ::fstatfs(dir, &system) == 0 &&
        system.f_type == PROC_SUPER_MAGIC) {
        const int through = ::openat(dir, base.c_str(), O_PATH | O_CLOEXEC);
        struct stat behind {};
        if (through >= 0 && ::fstat(through, &behind) == 0 && !S_ISREG(behind.st_mode)) {
            ::close(found);
            found = through;
            status = behind;
        } else if (through >= 0) {
            ::close(through);
        }
    }
    ::close(dir);
    if (error != 0) {
        if (found >= 0) ::close(found);
        return error;
    }
    factsFrom(status, facts);
    held = found;
    return 0;
}

ErrorCode readLink(NativeFile held, std::string& target) {
    target.assign(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(fd(held), "", target.data(), target.size());
    if (size < 0) return errno;
    if (static_cast<std::size_t>(size) == target.size()) return ENAMETOOLONG;
    target.resize(static_cast<std::size_t>(size));
    return 0;
}

// The rules followed the links themselves (lookAtName, readLink).
ErrorCode outputTarget(const std::string& name, bool, std::string& path) {
    path = name;
    return 0;
}

bool isTerminal(NativeFile file) { return ::isatty(fd(file)) == 1; }

NativeFile standardStream(int stream) { return stream; }

// A terminal takes text as the bytes it is.
ErrorCode writeTerminal(int, std::string_view, bool& handled) {
    handled = false;
    return 0;
}

ErrorCode duplicateStream(int stream, NativeFile& file) {
    const int copy = ::fcntl(stream, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    file = copy;
    return 0;
}

// Opening and closing.

// Without waiting, so that a FIFO with no writer yet is waited on in
// poll(), where a stop ends the wait; the first read then sees the
// writer's data, or the end once it has come and gone.
ErrorCode openToRead(const std::string& name, NativeFile& file) {
    if (cutShort(name)) return EINVAL;
    const int opened = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return errno;
    file = opened;
    return 0;
}

ErrorCode readyToRead(NativeFile file) {
    const int flags = ::fcntl(fd(file), F_GETFL);
    if (flags < 0 || ::fcntl(fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

// The file held is opened again through /proc/self/fd, which names that
// file and no other; without /proc, by its name, never through a link, and
// only if that is still the file held.
int openHeld(const std::string& name, NativeFile held, int flags) {
    if (held == kNoFile) return ::open(name.c_str(), flags | O_CLOEXEC);
    const std::string self = "/proc/self/fd/" + std::to_string(fd(held));
    const int opened = ::open(self.c_str(), flags | O_CLOEXEC);
    if (opened >= 0 || errno != ENOENT) return opened;
    const int byName = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (byName < 0) return byName;
    struct stat was {};
    struct stat is {};
    if (::fstat(fd(held), &was) == 0 && ::fstat(byName, &is) == 0 && was.st_dev == is.st_dev &&
        was.st_ino == is.st_ino) {
        return byName;
    }
    ::close(byName);
    errno = ENOENT;  // the file held has lost that name
    return -1;
}

// Read and write, where asked, so that the old content can be set aside;
// write only where that is all the user may do.
ErrorCode openToWrite(const std::string& name, NativeFile held, NativeFile& file, bool* readable) {
    if (cutShort(name)) return EINVAL;
    int opened = -1;
    if (readable != nullptr) {
        opened = openHeld(name, held, O_RDWR);
        *readable = opened >= 0;
    }
    if (opened < 0) opened = openHeld(name, held, O_WRONLY);
    if (opened < 0) return errno;
    file = opened;
    return 0;
}

ErrorCode closeFile(NativeFile file) { return ::close(fd(file)) == 0 ? 0 : errno; }

// Temporaries and scratch space.

ErrorCode createUnnamed(const std::string& folder, NativeFile& file) {
    const int made = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (made < 0) return errno;
    file = made;
    return 0;
}

ErrorCode nameUnnamed(NativeFile file, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd(file));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: linking the descriptor itself needs more rights, but may be
    // allowed.
    return ::linkat(fd(file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// A name starting with a dot is what Linux's folder views leave out.
ErrorCode createHidden(const std::string& name, NativeFile& file) {
    const int made =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return errno;
    file = made;
    return 0;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file system that keeps no modes says so with ENOSYS or EOPNOTSUPP, or
// with EPERM, which the owner of a file never otherwise gets from fchmod.
ErrorCode modeFailure(int error) { return error == EPERM ? EOPNOTSUPP : error; }

// Another user's file gives its permission bits as far as the umask lets a
// new file have them, and no set-id bits: so a teammate's file keeps what
// the user's new files give the group, and a file planted with mode 0666
// gives no one else a way in. Its owner is not taken.
ErrorCode keepAttributes(NativeFile file, const FileFacts* old) {
    const mode_t mode = old == nullptr ? (0666 & ~currentUmask())
                        : old->own     ? old->mode
                                       : (old->mode & 0777 & ~currentUmask());
    if (::fchmod(fd(file), mode) != 0) return modeFailure(errno);
    // Keep the owner and group where the system lets this user do so;
    // otherwise the new file is the user's own.
    if (old != nullptr && old->own && (old->owner != ::geteuid() || old->group != ::getegid()) &&
        ::fchown(fd(file), old->owner, old->group) == 0) {
        // Changing the owner may clear set-id bits.
        if (::fchmod(fd(file), mode) != 0) return modeFailure(errno);
    }
    return 0;
}

ErrorCode keepWhenClosed(NativeFile) { return 0; }

// TMPDIR, or /tmp. A TMPDIR that names no folder is passed over, as the C
// library's temporary files pass it over: its failure would read as the
// failure of the file being written.
std::string scratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    struct stat status {};
    const bool useFolder = folder != nullptr && *folder != '\0' && ::stat(folder, &status) == 0 &&
                           S_ISDIR(status.st_mode);
    return useFolder ? folder : "/tmp";
}

// A file that never has a name, in the scratch folder; where the file
// system cannot make one, a named one removed at once.
ErrorCode createScratch(NativeFile& file) {
    const std::string dir = scratchFolder();
    int made = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (made < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        std::string name = dir + "/skarnveld-XXXXXX";
        made = ::mkostemp(name.data(), O_CLOEXEC);
        if (made < 0) return errno;
        ::unlink(name.c_str());
    }
    file = made;
    return 0;
}

// Data.

// How often a wait looks at a stop that cannot wake it (a stop token).
constexpr int kStopPollMs = 100;

// Waits until `file` (a FIFO, a terminal, a device) is ready for `events` or
// a stop comes: 0, kStopped or an errno value. A watch's signal ends the
// wait at once through the wake pipe, however close before the wait it
// came. A FIFO that no writer has opened yet is waited on here too, as a
// plain blocking open would have waited.
ErrorCode waitFor(int file, short events, const StopCheck& stop) {
    const bool wakes = stop.watch() != nullptr && wakePipe[0] >= 0;
    for (;;) {
        if (stop.requested()) return kStopped;
        pollfd fds[2] = {{file, events, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wakes ? 2 : 1, wakes ? -1 : kStopPollMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (wakes && fds[1].revents != 0) return kStopped;
        if (fds[0].revents != 0) return 0;
    }
}

std::ptrdiff_t readSome(NativeFile file, std::span<char> buffer, const StopCheck& stop,
                        ReadWay& way) {
    if (way.waits) {
        if (const ErrorCode error = waitFor(fd(file), POLLIN, stop); error != 0)
            return failedWith(error);
    }
    const ssize_t n = ::read(fd(file), buffer.data(), buffer.size());
    return n >= 0 ? n : failedWith(errno);
}

std::ptrdiff_t readAt(NativeFile file, std::span<char> buffer, std::uint64_t offset) {
    const ssize_t n = ::pread(fd(file), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n == 0 && !buffer.empty()) return failedWith(EIO);  // the bytes asked for have gone
    return n >= 0 ? n : failedWith(errno);
}

std::ptrdiff_t writeSome(NativeFile file, std::string_view bytes, const StopCheck& stop,
                         bool waits) {
    if (waits) {
        if (const ErrorCode error = waitFor(fd(file), POLLOUT, stop); error != 0)
            return failedWith(error);
    }
    const ssize_t n = ::write(fd(file), bytes.data(), bytes.size());
    return n >= 0 ? n : failedWith(errno);
}

std::ptrdiff_t writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
    const ssize_t n = ::pwrite(fd(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    return n >= 0 ? n : failedWith(errno);
}

ErrorCode reserve(NativeFile file, std::uint64_t size) {
    if (size == 0) return 0;
    return ::fallocate(fd(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

ErrorCode cutToLength(NativeFile file, std::uint64_t size) {
    return ::ftruncate(fd(file), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

ErrorCode sync(NativeFile file) { return ::fdatasync(fd(file)) == 0 ? 0 : errno; }

// Putting in place: rename() replaces the old name in one step, so the old
// file is never gone without the new one in its place.

// A rename takes the old file away as it gives the name to the new one, or
// fails and changes nothing: no old file is ever set aside.
ErrorCode putInPlace(const std::string& temporary, const std::string& target, const std::string&,
                     Placed& placed) {
    placed = Placed::oldKept;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
    placed = Placed::oldGone;
    return 0;
}

ErrorCode moveInPlace(const std::string& from, const std::string& target) {
    return ::rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// A name given by rename() reaches the disk with an fsync of the folder
// that holds it, opened to read; a crash may otherwise lose it and keep the
// file's data. That one fsync makes every name given in the folder last. A
// file system that will not sync a folder says EINVAL (or EOPNOTSUPP); a
// folder the user may only write and search, not read, refuses the open
// with EACCES.
ErrorCode syncPlaced(const std::string& placed, bool& wholeFolder) {
    wholeFolder = true;
    const std::size_t slash = placed.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : placed.substr(0, slash);
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return errno;
    const ErrorCode error = ::fsync(opened) == 0 ? 0 : errno;
    const ErrorCode closed = ::close(opened) == 0 ? 0 : errno;
    return error != 0 ? error : closed;
}

ErrorCode removeFile(const std::string& name) { return ::unlink(name.c_str()) == 0 ? 0 : errno; }

// A name starting with a dot stays hidden: what the message names is enough.
void reveal(const std::string&) {}

// Waiting, and the rest.

void pause(unsigned milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// From the kernel's generator, which is seeded early in boot; should it
// fail, the time and the process's own addresses, which still differ from
// run to run.
std::uint64_t randomBits() {
    std::uint64_t bits = 0;
    for (;;) {
        const ssize_t n = ::getrandom(&bits, sizeof bits, 0);
        if (n == static_cast<ssize_t>(sizeof bits)) return bits;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(nanoseconds(now)) ^ reinterpret_cast<std::uintptr_t>(&now);
    return bits * 0x9E3779B97F4A7C15ULL;
}

Failure classify(ErrorCode code) {
    switch (code) {
    case ENOENT:
        return Failure::notFound;
    case EEXIST:
        return Failure::exists;
    case EACCES:
    case EPERM:
        return Failure::forbidden;
    case ENOSYS:
    case EOPNOTSUPP:
    case EISDIR:  // O_TMPFILE on a kernel that does not know it
    case EINVAL:
        return Failure::unsupported;
    case EINTR:
        return Failure::interrupted;
    default:
        return Failure::other;
    }
}

std::string systemErrorText(ErrorCode code) { return std::strerror(code); }

ErrorCode folderError() { return EISDIR; }

const char* separators() { return "/"; }

}  // namespace sys::detail::native

namespace sys {

using namespace detail::native;

// The standard streams.

bool standardStreamsAreTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

void useParentConsole() {}

// Signals.

namespace {
// The signals watched, and the dispositions they had before the watch,
// put back after.
constexpr std::size_t kMostWatched = 64;
int watched[kMostWatched];
struct sigaction previousActions[kMostWatched];
std::size_t watchedCount = 0;
}  // namespace

InterruptWatch::InterruptWatch(Signals signals) {
    caughtSignal = 0;
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    watchedCount = 0;
    for (const int signal : kWatchedSignals) watched[watchedCount++] = signal;
    if (signals == Signals::everyEnding) {
        for (const int signal : kOtherEndingSignals) watched[watchedCount++] = signal;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX && watchedCount < kMostWatched; ++signal) {
            watched[watchedCount++] = signal;
        }
    }
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a call that waits is cut short
    for (std::size_t i = 0; i < watchedCount; ++i) {
        ::sigaction(watched[i], nullptr, &previousActions[i]);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN) {
            ::sigaction(watched[i], &action, nullptr);
        }
    }
}

InterruptWatch::~InterruptWatch() {
    for (std::size_t i = 0; i < watchedCount; ++i) {
        ::sigaction(watched[i], &previousActions[i], nullptr);
    }
    watchedCount = 0;
    for (int& end : wakePipe) {
        if (end >= 0) ::close(std::exchange(end, -1));
    }
}

int InterruptWatch::signal() const { return caughtSignal; }

std::intptr_t InterruptWatch::signalDescriptor() const { return wakePipe[0]; }

void InterruptWatch::endAtNextSignal() const {
    for (std::size_t i = 0; i < watchedCount; ++i) {
        ::sigaction(watched[i], &previousActions[i], nullptr);
    }
}

void useBinaryStandardStreams() {}

void holdClosedStandardStreams() {
    // /dev/null opened the other way round: a write to the stand-in for
    // standard output fails, as it would on the closed stream.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        const int standIn = ::open("/dev/null", (stream == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        // Opens take the lowest free number, which is this stream's; where
        // even that fails there is nothing better to do than go on.
        if (standIn != stream && standIn >= 0) ::close(standIn);
    }
}

void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached unless the signal is ignored
}

}  // namespace sys
