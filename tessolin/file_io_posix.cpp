// The file layer on POSIX systems.
#include "file_io.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessolin::file_io {

namespace {

// The signal an InterruptWatch noted, or 0.
volatile std::sig_atomic_t caughtSignal = 0;

// The constructor and destructor of InterruptWatch walk this list by index, and previousActions
// takes its size from it, so a signal added here is saved, caught and put back without other
// changes.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only stores the number, since little else is allowed inside a signal handler; the read and write
// loops look at it between system calls.
extern "C" void noteSignal(int signal) { caughtSignal = signal; }

// Both numbers are needed: an inode number is unique only within its device.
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
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Returns 0 or an errno value.
    int close() {
        // The member is cleared before the call, so the destructor cannot close the same number
        // again, even when closing fails; by then that number might belong to another open file.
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
    // Asks about the open descriptor, not the name, so the answer holds for the file being read
    // even if the name has since come to lead elsewhere.
    if (::fstat(handle_->fd.get(), &status) != 0) return errno;
    identity_ = identityFrom(status);
    regular_ = S_ISREG(status.st_mode);
    return S_ISDIR(status.st_mode) ? EISDIR : 0;
}

std::ptrdiff_t InputFile::read(std::span<char> buffer) {
    for (;;) {
        // Checked on every turn: when a watched signal cuts the read below short with EINTR, the
        // loop comes back here and gives up, while an interruption by another signal just repeats
        // the read.
        if (caughtSignal != 0) return -EINTR;
        const ssize_t n = ::read(handle_->fd.get(), buffer.data(), buffer.size());
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

struct OutputFile::Handle {
    FileDescriptor fd;
};

OutputFile::OutputFile() : handle_(std::make_unique<Handle>()) {}
OutputFile::~OutputFile() = default;

ErrorCode OutputFile::open(const std::string& name, OutputOptions) {
    handle_->fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return handle_->fd.isOpen() ? 0 : errno;
}

ErrorCode OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (caughtSignal != 0) return EINTR;
        const ssize_t n = ::write(handle_->fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the bytes: if 4 of 10 are taken, the next turn offers the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

ErrorCode OutputFile::commit() { return handle_->fd.close(); }

namespace {
// The dispositions the watched signals had before the watch, put back after.
struct sigaction previousActions[std::size(kWatchedSignals)];
}  // namespace

// The noted signal and the saved actions are shared by the whole process, so one watch must end
// before another begins; a nested one would save noteSignal as the action to put back.
InterruptWatch::InterruptWatch() {
    // Cleared before the handlers go in, so that a signal from an earlier watch does not fail this
    // one's reads, and one arriving during the setup is kept.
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
    // A watch may still be alive here, and with its handler in place the raised signal would only
    // be noted.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // A blocked signal would stay pending and the raise would return, so it is unblocked first.
    // Should the process survive even that, the exit status matches the shell's convention:
    // SIGINT, which is 2, gives 130.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached unless the signal is ignored
}

}  // namespace tessolin::file_io
