// The file layer on Linux. It uses Linux's own calls where they make the
// rules cheaper to keep: unnamed temporaries (O_TMPFILE) named through
// /proc/self/fd or AT_EMPTY_PATH, and fallocate without changing the size.
#include "file_io.h"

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
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_io {

namespace {

// The signal the live InterruptWatch noted, or 0, and the pipe its handler
// writes a byte to, so that a wait in poll() ends the moment a signal comes
// (however close before the wait it came).
volatile std::sig_atomic_t caughtSignal = 0;
int wakePipe[2] = {-1, -1};

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteStopSignal(int signal) {
    caughtSignal = signal;
    const int saved = errno;
    if (wakePipe[1] >= 0) [[maybe_unused]] const ssize_t ignored = ::write(wakePipe[1], "", 1);
    errno = saved;
}

// Copies of the files' data go through buffers of this size.
constexpr std::size_t kCopyBufferSize = std::size_t{128} << 10;

FileIdentity identityFrom(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A file descriptor, closed when it goes out of scope; close() reports the
// errors that a write may only show at closing time.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0 && owned_) ::close(fd_);
        fd_ = fd;
        owned_ = true;
    }
    // Uses a descriptor that someone else closes (a standard stream).
    void borrow(int fd) {
        reset(fd);
        owned_ = false;
    }
    bool isOpen() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    int get() const { return fd_; }
    // Returns 0 or an errno value.
    int close() {
        const int fd = std::exchange(fd_, -1);
        if (!owned_) return 0;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
    bool owned_ = true;
};

// How often a wait looks at a stop that cannot wake it (a stop token).
constexpr int kStopPollMs = 100;

// Waits until `fd` (a FIFO, a terminal, a device) is ready for `events` or a
// stop comes: 0, kStopped or an errno value. A watch's signal ends the wait
// at once through the wake pipe, however close before the wait it came.
// A FIFO that no writer has opened yet is waited on here too, as a plain
// blocking open would have waited.
ErrorCode waitFor(int fd, short events, const StopCheck& stop) {
    const bool wakes = stop.watch() != nullptr && wakePipe[0] >= 0;
    for (;;) {
        if (stop.requested()) return kStopped;
        pollfd fds[2] = {{fd, events, 0}, {wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wakes ? 2 : 1, wakes ? -1 : kStopPollMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (wakes && fds[1].revents != 0) return kStopped;
        if (fds[0].revents != 0) return 0;
    }
}

// Writes all of `bytes` to `fd` at its file position: 0 or the error.
ErrorCode writeAll(int fd, std::string_view bytes, const StopCheck& stop, bool waits) {
    while (!bytes.empty()) {
        if (stop.requested()) return kStopped;
        if (waits) {
            if (const ErrorCode error = waitFor(fd, POLLOUT, stop); error != 0) return error;
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes all of `bytes` to `fd` at `offset`: 0 or the error.
ErrorCode writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

std::ptrdiff_t readAtFd(int fd, std::span<char> buffer, std::uint64_t offset,
                        const StopCheck& stop) {
    for (;;) {
        if (stop.requested()) return -kStopped;
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n > 0) return n;
        if (n == 0) return -EIO;  // the bytes asked for have gone
        if (errno != EINTR) return -errno;
    }
}

// A file that never has a name, in TMPDIR or /tmp; where the file system
// cannot make one, a named one removed at once. A TMPDIR that names no
// folder is passed over, as the C library's temporary files pass it over:
// its failure would read as the failure of the file being written.
ErrorCode openScratch(FileDescriptor& fd) {
    const char* folder = std::getenv("TMPDIR");
    struct stat status {};
    const bool useFolder = folder != nullptr && *folder != '\0' && ::stat(folder, &status) == 0 &&
                           S_ISDIR(status.st_mode);
    const std::string dir = useFolder ? folder : "/tmp";
    fd.reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.isOpen()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    std::string name = dir + "/skarnveld-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.isOpen()) return errno;
    ::unlink(name.c_str());
    return 0;
}

}  // namespace

std::string errorText(ErrorCode code) {
    switch (code) {
    case kStopped: return "Stopped";
    case kOutputIsAnInput: return "Is one of the files being read";
    case kNotARegularFile: return "Not a regular file";
    default: return std::strerror(code);
    }
}

bool isNotFound(ErrorCode code) { return code == ENOENT; }

std::optional<FileIdentity> identityOf(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return std::nullopt;
    return identityFrom(status);
}

namespace {
std::optional<FileIdentity> streamIdentity(int stream) {
    struct stat status {};
    if (::fstat(stream, &status) != 0) return std::nullopt;
    return identityFrom(status);
}
}  // namespace

std::optional<FileIdentity> standardInputIdentity() { return streamIdentity(STDIN_FILENO); }

std::optional<FileIdentity> standardOutputIdentity() { return streamIdentity(STDOUT_FILENO); }

bool standardStreamsAreTerminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// A watch's signal wakes the wait for room in a pipe, however close before
// the write it came.
ErrorCode writeStandardOutput(std::string_view bytes, const StopCheck& stop) {
    return writeAll(STDOUT_FILENO, bytes, stop, stop.watch() != nullptr);
}

ErrorCode writeStandardError(std::string_view bytes) {
    return writeAll(STDERR_FILENO, bytes, {}, false);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

// Reading.

struct InputFile::Handle {
    FileDescriptor fd;
    StopCheck stop;
    bool waits = false;  // not a regular file: a read may wait for data
    bool directory = false;
};

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}
InputFile::~InputFile() = default;

ErrorCode InputFile::open(const std::string& name, const StopCheck& stop, InputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    // Opened without waiting, so that a FIFO with no writer yet is waited
    // on in poll(), where a stop ends the wait; the first read then sees
    // the writer's data, or the end once it has come and gone.
    for (;;) {
        if (stop.requested()) return kStopped;
        h.fd.reset(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (h.fd.isOpen()) break;
        if (errno != EINTR) return errno;
    }
    struct stat status {};
    if (::fstat(h.fd.get(), &status) != 0) return errno;
    identity_ = identityFrom(status);
    regular_ = S_ISREG(status.st_mode);
    h.directory = S_ISDIR(status.st_mode);
    h.waits = !regular_ && !h.directory;
    if (options.regularOnly && !regular_) return h.directory ? EISDIR : kNotARegularFile;
    const int flags = ::fcntl(h.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(h.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

ErrorCode InputFile::openStandardInput(const StopCheck& stop, InputOptions) {
    Handle& h = *handle_;
    h.stop = stop;
    h.fd.borrow(STDIN_FILENO);
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) return errno;
    identity_ = identityFrom(status);
    regular_ = S_ISREG(status.st_mode);
    h.directory = S_ISDIR(status.st_mode);
    h.waits = !regular_ && !h.directory;
    return 0;
}

ErrorCode InputFile::checkReadable() { return handle_->directory ? EISDIR : 0; }

bool InputFile::isTerminal() const {
    return handle_->fd.isOpen() && ::isatty(handle_->fd.get()) == 1;
}

std::ptrdiff_t InputFile::read(std::span<char> buffer) {
    Handle& h = *handle_;
    for (;;) {
        if (h.stop.requested()) return -kStopped;
        if (h.waits) {
            if (const ErrorCode error = waitFor(h.fd.get(), POLLIN, h.stop); error != 0) {
                return -error;
            }
        }
        const ssize_t n = ::read(h.fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

std::ptrdiff_t InputFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    return readAtFd(handle_->fd.get(), buffer, offset, handle_->stop);
}

// Scratch space.

struct ScratchFile::Handle {
    FileDescriptor fd;
    StopCheck stop;
    std::uint64_t size = 0;
};

ScratchFile::ScratchFile(const StopCheck& stop) : handle_(std::make_unique<Handle>()) {
    handle_->stop = stop;
}
ScratchFile::~ScratchFile() = default;

ErrorCode ScratchFile::reset() {
    handle_->size = 0;
    if (handle_->fd.isOpen()) return ::ftruncate(handle_->fd.get(), 0) == 0 ? 0 : errno;
    return openScratch(handle_->fd);
}

ErrorCode ScratchFile::append(std::string_view bytes) {
    Handle& h = *handle_;
    if (h.stop.requested()) return kStopped;
    const ErrorCode error = writeAllAt(h.fd.get(), bytes, h.size);
    if (error == 0) h.size += bytes.size();
    return error;
}

std::uint64_t ScratchFile::size() const { return handle_->size; }

// Not cut short by a stop: what was set aside is read back only to finish
// a step, such as the last copy over an old file, which must not stop half way.
std::ptrdiff_t ScratchFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    return readAtFd(handle_->fd.get(), buffer, offset, StopCheck());
}

// Writing.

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
    enum class Kind {
        direct,            // a device, pipe or terminal
        unnamedTemporary,  // beside the target, named at the commit
        namedTemporary,    // beside the target, hidden
        copyOver,          // made whole in scratch, then copied over the target
    };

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

    // Puts the temporary in the target's place.
    ErrorCode renameOver() {
        // The new content is on the disk before it takes the name, so that
        // a crash leaves the old file or the new one, never an empty one.
        if (::fdatasync(fd.get()) != 0) return errno;
        // A sync can take long; a stop asked for meanwhile still keeps the
        // old file.
        if (stop.requested()) return kStopped;
        if (kind == Kind::unnamedTemporary) {
            if (const ErrorCode error = nameTemporary(); error != 0) return error;
        }
        if (const ErrorCode error = fd.close(); error != 0) return error;
        if (::rename(temporaryName.c_str(), target.c_str()) != 0) return errno;
        temporaryName.clear();
        return 0;
    }

    // Copies the scratch file's content over the target from its start,
    // cuts the target to that length and syncs it. The space is reserved
    // first, without changing the file, so that a full disk is found before
    // the old content is touched.
    ErrorCode copyOverTarget() {
        const std::uint64_t size = scratch->size();
        if (size > 0 && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS) {
            return errno;
        }
        // The last moment at which a stop keeps the old file as it was.
        if (stop.requested()) return kStopped;
        std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
        for (std::uint64_t offset = 0; offset < size;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kCopyBufferSize));
            const std::ptrdiff_t n = scratch->readAt({buffer.get(), want}, offset);
            if (n < 0) return static_cast<ErrorCode>(-n);
            const std::string_view bytes(buffer.get(), static_cast<std::size_t>(n));
            if (const ErrorCode error = writeAllAt(fd.get(), bytes, offset); error != 0) return error;
            offset += static_cast<std::uint64_t>(n);
        }
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return errno;
        if (::fdatasync(fd.get()) != 0) return errno;
        return fd.close();
    }

    FileDescriptor fd;
    StopCheck stop;
    std::unique_ptr<ScratchFile> scratch;  // the new content, for copyOver
    Kind kind = Kind::direct;
    std::string target;         // the file replaced, links followed
    std::string temporaryName;  // a named temporary, removed unless committed
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

ErrorCode OutputFile::open(const std::string& name, const StopCheck& stop, OutputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    if (stop.requested()) return kStopped;

    struct stat status {};
    const bool exists = ::stat(name.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        // A device, a pipe or a terminal (/dev/stdout among them) is
        // written as it is; a folder fails to open.
        h.kind = Handle::Kind::direct;
        for (;;) {
            if (stop.requested()) return kStopped;
            h.fd.reset(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
            if (h.fd.isOpen()) return 0;
            if (errno != EINTR) return errno;
        }
    }
    if (exists) {
        const FileIdentity identity = identityFrom(status);
        if (std::find(options.inputs.begin(), options.inputs.end(), identity) !=
            options.inputs.end()) {
            return kOutputIsAnInput;
        }
        // The file that standard output or error is redirected to (named
        // /dev/stdout, say) is written through that stream, where it stands
        // and as it appends: replacing it would throw away what the stream
        // wrote before and send all it writes after to a file that is gone.
        for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat streamStatus {};
            if (::fstat(stream, &streamStatus) == 0 && S_ISREG(streamStatus.st_mode) &&
                identityFrom(streamStatus) == identity) {
                h.kind = Handle::Kind::direct;
                h.fd.reset(::fcntl(stream, F_DUPFD_CLOEXEC, 0));
                return h.fd.isOpen() ? 0 : errno;
            }
        }
    }

    if (const ErrorCode error = followLinks(name, h.target); error != 0) return error;
    if (h.target.empty()) return ENOENT;
    if (::stat(h.target.c_str(), &status) != 0) {
        if (errno != ENOENT) return errno;
        // A new file: it appears whole at the commit, or not at all.
        return h.createTemporary(options.unnamedTemporary, 0666 & ~currentUmask());
    }
    if (!S_ISREG(status.st_mode)) return EISDIR;  // changed meanwhile

    // The user must be allowed to write the file itself, whatever the
    // folder allows.
    FileDescriptor existing(::open(h.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!existing.isOpen()) return errno;
    auto copyOver = [&] {
        h.scratch = std::make_unique<ScratchFile>(stop);
        h.fd.reset(existing.release());
        h.kind = Handle::Kind::copyOver;
        return h.scratch->reset();
    };
    // A file with other names keeps them all: its content is replaced, not
    // the file.
    if (status.st_nlink > 1) return copyOver();

    const ErrorCode error = h.createTemporary(options.unnamedTemporary, status.st_mode & 07777);
    if (error == 0) {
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
    h.fd.reset();
    if (!h.temporaryName.empty()) {
        ::unlink(h.temporaryName.c_str());
        h.temporaryName.clear();
    }
    // The folder takes no new file, but the file itself may be written.
    if (folderForbids(error)) return copyOver();
    return error;
}

ErrorCode OutputFile::write(std::string_view bytes) {
    Handle& h = *handle_;
    if (h.kind == Handle::Kind::copyOver) return h.scratch->append(bytes);
    return writeAll(h.fd.get(), bytes, h.stop, h.kind == Handle::Kind::direct);
}

ErrorCode OutputFile::commit() {
    Handle& h = *handle_;
    if (h.kind == Handle::Kind::direct) return h.fd.close();
    // A stop that came after the last write still keeps the old file.
    if (h.stop.requested()) return kStopped;
    if (h.kind == Handle::Kind::copyOver) return h.copyOverTarget();
    return h.renameOver();
}

// Signals.

namespace {
// The dispositions the watched signals had before the watch, put back after.
struct sigaction previousActions[std::size(kWatchedSignals)];
}  // namespace

InterruptWatch::InterruptWatch() {
    caughtSignal = 0;
    if (::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a call that waits is cut short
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
    for (int& end : wakePipe) {
        if (end >= 0) ::close(std::exchange(end, -1));
    }
}

int InterruptWatch::signal() const { return caughtSignal; }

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

}  // namespace file_io
