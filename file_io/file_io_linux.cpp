// The file layer on POSIX systems.
#include "file_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessolin::file_io {

namespace {

// The signal an InterruptWatch noted, or 0.
volatile std::sig_atomic_t caughtSignal = 0;

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteSignal(int signal) { caughtSignal = signal; }

FileIdentity identityFrom(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

enum class StopSignal { ends, ignored };

// Writes all of `bytes` to `fd`: 0 or the error. Where a stop signal `ends`
// the write, one that has come fails it, so that the file can be put right.
ErrorCode writeAll(int fd, std::string_view bytes, StopSignal stopSignal) {
    while (!bytes.empty()) {
        if (stopSignal == StopSignal::ends && caughtSignal != 0) return EINTR;
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A file descriptor, closed when it goes out of scope; close() reports the
// errors that a write may only show at closing time. (Marrowby keeps a twin
// of this on purpose: the two programs share no code.)
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int get() const { return fd_; }
    // Returns 0 or an errno value.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace

std::string errorText(ErrorCode code) { return std::strerror(code); }

std::optional<FileIdentity> identityOf(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return std::nullopt;
    return identityFrom(status);
}

struct InputFile::Handle {
    FileDescriptor fd;
};

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}
InputFile::~InputFile() = default;

ErrorCode InputFile::open(const std::string& name) {
    handle_->fd.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    return handle_->fd.isOpen() ? 0 : errno;
}

ErrorCode InputFile::checkReadable() {
    struct stat status {};
    if (::fstat(handle_->fd.get(), &status) != 0) return errno;
    identity_ = identityFrom(status);
    regular_ = S_ISREG(status.st_mode);
    return S_ISDIR(status.st_mode) ? EISDIR : 0;
}

std::ptrdiff_t InputFile::read(std::span<char> buffer) {
    for (;;) {
        if (caughtSignal != 0) return -EINTR;
        const ssize_t n = ::read(handle_->fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path
// Room left in a file name for the temporary's additions.
constexpr std::size_t kMaxBaseInTemporaryName = 200;

// `name` with the symbolic links of its last part followed, so that the
// file they lead to is the one replaced and the links stay. A name that
// leads nowhere yet is where the file will be created.
ErrorCode followLinks(const std::string& name, std::string& path) {
    path = name;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
        if (links == kMaxLinks) return ELOOP;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0) return errno;
        if (static_cast<std::size_t>(size) == target.size()) return ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(size));
        const std::size_t slash = path.rfind('/');
        if (target.front() == '/' || slash == std::string::npos) {
            path = target;
        } else {
            path = path.substr(0, slash + 1) + target;
        }
    }
}

// The folder part of a path ("." for a bare name) and the rest.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a hidden temporary beside `path`, for mkostemp.
std::string temporaryTemplate(const std::string& path) {
    return folderOf(path) + "/." + baseOf(path).substr(0, kMaxBaseInTemporaryName) + ".XXXXXX";
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool folderForbids(int error) { return error == EACCES || error == EPERM; }

}  // namespace

struct OutputFile::Handle {
    enum class Kind { direct, inPlace, unnamedTemporary, namedTemporary };

    ~Handle() {
        // A temporary that was not committed goes; the old file stays.
        if (!temporaryName.empty()) ::unlink(temporaryName.c_str());
    }

    // Makes a temporary beside `target` with the permission bits `mode`.
    ErrorCode createTemporary(bool unnamed, mode_t mode) {
        if (unnamed) {
            fd.reset(::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
            if (fd.isOpen()) {
                kind = Kind::unnamedTemporary;
                return ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
            }
            // Where the system or the file system has no unnamed files,
            // a named temporary serves.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        }
        std::string name = temporaryTemplate(target);
        fd.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd.isOpen()) return errno;
        temporaryName = std::move(name);
        kind = Kind::namedTemporary;
        return ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
    }

    // Gives the unnamed temporary a hidden name beside the target, from
    // where it is renamed over it.
    ErrorCode nameTemporary() {
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = temporaryTemplate(target);
            name.resize(name.size() - 6);
            name += std::to_string(::getpid()) + "-" + std::to_string(attempt);
            int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) {
                // No /proc: linking the descriptor itself needs more rights,
                // but may be allowed.
                linked = ::linkat(fd.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            }
            if (linked == 0) {
                temporaryName = std::move(name);
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    FileDescriptor fd;
    Kind kind = Kind::direct;
    std::string target;         // the file replaced, links followed
    std::string temporaryName;  // a named temporary, removed unless committed
    bool replacing = false;     // an existing file's content is replaced
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

ErrorCode OutputFile::open(const std::string& name, OutputOptions options) {
    Handle& h = *handle_;
    auto openDirectly = [&] {
        h.kind = Handle::Kind::direct;
        h.fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        return h.fd.isOpen() ? 0 : errno;
    };

    if (const ErrorCode error = followLinks(name, h.target); error != 0) return error;
    struct stat status {};
    if (::stat(h.target.c_str(), &status) != 0) {
        if (errno != ENOENT || h.target.empty()) return openDirectly();
        // A new file: it appears whole at the commit, or not at all.
        return h.createTemporary(options.unnamedTemporary, 0666 & ~currentUmask());
    }
    // A device, a pipe or a terminal is written as it is; a folder fails.
    if (!S_ISREG(status.st_mode)) return openDirectly();

    // The user must be allowed to write the file itself, whatever the
    // folder allows.
    FileDescriptor existing(::open(h.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!existing.isOpen()) return errno;
    const ErrorCode error = h.createTemporary(options.unnamedTemporary, status.st_mode & 07777);
    if (error == 0) {
        h.replacing = true;
        // Keep the owner and group where the system lets this user do so;
        // otherwise the new file is the user's own.
        if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
            if (::fchown(h.fd.get(), status.st_uid, status.st_gid) == 0) {
                // Changing the owner may clear set-id bits.
                if (::fchmod(h.fd.get(), status.st_mode & 07777) != 0) return errno;
            }
        }
        return 0;
    }
    h.fd.reset(-1);
    if (!h.temporaryName.empty()) {
        ::unlink(h.temporaryName.c_str());
        h.temporaryName.clear();
    }
    if (!folderForbids(error)) return error;
    // The folder takes no new file, but the file may be written: in place,
    // as a plain open would.
    if (::ftruncate(existing.get(), 0) != 0) return errno;
    h.fd.reset(existing.release());
    h.kind = Handle::Kind::inPlace;
    return 0;
}

ErrorCode OutputFile::write(std::string_view bytes) {
    return writeAll(handle_->fd.get(), bytes, StopSignal::ends);
}

ErrorCode OutputFile::commit() {
    Handle& h = *handle_;
    if (h.kind == Handle::Kind::direct || h.kind == Handle::Kind::inPlace) return h.fd.close();
    // A stop signal that came after the last write still keeps the old file.
    if (caughtSignal != 0) return EINTR;
    // The new content is on the disk before it takes the old one's name, so
    // that a crash leaves the one or the other. A new file needs no such
    // care: at worst it is missing or empty.
    if (h.replacing && ::fsync(h.fd.get()) != 0) return errno;
    if (h.kind == Handle::Kind::unnamedTemporary) {
        if (const ErrorCode error = h.nameTemporary(); error != 0) return error;
    }
    if (const ErrorCode error = h.fd.close(); error != 0) return error;
    if (::rename(h.temporaryName.c_str(), h.target.c_str()) != 0) return errno;
    h.temporaryName.clear();
    return 0;
}

namespace {
// The dispositions the watched signals had before the watch, put back after.
struct sigaction previousActions[std::size(kWatchedSignals)];
}  // namespace

InterruptWatch::InterruptWatch() {
    caughtSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read that waits is cut short
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        ::sigaction(kWatchedSignals[i], nullptr, &previousActions[i]);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previousActions[i].sa_handler != SIG_IGN) {
            ::sigaction(kWatchedSignals[i], &action, nullptr);
        }
    }
}

InterruptWatch::~InterruptWatch() {
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        ::sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
    }
}

int InterruptWatch::signal() const { return caughtSignal; }

void useBinaryStandardStreams() {}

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

// Reading a long line again, and setting one aside.

namespace {

std::ptrdiff_t readAtFd(int fd, std::span<char> buffer, std::uint64_t offset) {
    for (;;) {
        if (caughtSignal != 0) return -EINTR;
        const ssize_t n =
            ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n > 0) return n;
        if (n == 0) return -EIO;  // the bytes asked for have gone
        if (errno != EINTR) return -errno;
    }
}

}  // namespace

std::ptrdiff_t InputFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    return readAtFd(handle_->fd.get(), buffer, offset);
}

std::optional<FileIdentity> standardInputIdentity() {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) return std::nullopt;
    return identityFrom(status);
}

bool standardStreamsAreTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

ErrorCode writeStandardOutput(std::string_view bytes) {
    return writeAll(STDOUT_FILENO, bytes, StopSignal::ignored);
}

struct ScratchFile::Handle {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

ScratchFile::ScratchFile() : handle_(std::make_unique<Handle>()) {}
ScratchFile::~ScratchFile() = default;

ErrorCode ScratchFile::reset() {
    handle_->size = 0;
    if (handle_->fd.isOpen()) return ::ftruncate(handle_->fd.get(), 0) == 0 ? 0 : errno;
    const char* folder = std::getenv("TMPDIR");
    const std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    // A file that never has a name; where the file system cannot make one,
    // a named one removed at once.
    handle_->fd.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (handle_->fd.isOpen()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    std::string name = dir + "/tessolin-XXXXXX";
    handle_->fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!handle_->fd.isOpen()) return errno;
    ::unlink(name.c_str());
    return 0;
}

ErrorCode ScratchFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (caughtSignal != 0) return EINTR;
        const ssize_t n = ::pwrite(handle_->fd.get(), bytes.data(), bytes.size(),
                                   static_cast<off_t>(handle_->size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        handle_->size += static_cast<std::uint64_t>(n);
    }
    return 0;
}

std::ptrdiff_t ScratchFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    return readAtFd(handle_->fd.get(), buffer, offset);
}

}  // namespace tessolin::file_io
