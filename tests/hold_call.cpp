// Preloaded into a program under test (LD_PRELOAD) to hold one chosen call
// on one chosen file until the test has changed that file, so that the
// change lands at a known step of the run, with no sleep on either side.
//
//   HOLD_FILE   the file: the calls on a descriptor of it count
//   HOLD_CALL   which call: read, pread or fstat
//   HOLD_NTH    the how-manieth such call is held, before it is made
//   HOLD_HELD   a FIFO that gets one byte once the call is held
//   HOLD_GO     a FIFO from which one byte lets the call go on
//
// Without HOLD_FILE every call goes straight to the C library.

// The fortified C library defines read() inline itself; this file defines
// the real one.
#undef _FORTIFY_SOURCE

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Function = ssize_t (*)(int, void*, size_t, off64_t);
using FstatFunction = int (*)(int, struct stat*);
using Fstat64Function = int (*)(int, struct stat64*);

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

ReadFunction realRead() {
    static const ReadFunction function = next<ReadFunction>("read");
    return function;
}

FstatFunction realFstat() {
    static const FstatFunction function = next<FstatFunction>("fstat");
    return function;
}

// The file to watch, by its device and inode, taken once.
struct Watched {
    bool active = false;
    dev_t device = 0;
    ino_t inode = 0;
    const char* call = "";
    long nth = 0;
    const char* held = "";
    const char* go = "";
};

const Watched& watched() {
    static const Watched w = [] {
        Watched made;
        const char* file = std::getenv("HOLD_FILE");
        struct stat status {};
        if (file == nullptr || ::stat(file, &status) != 0) return made;
        made.active = true;
        made.device = status.st_dev;
        made.inode = status.st_ino;
        made.call = std::getenv("HOLD_CALL") != nullptr ? std::getenv("HOLD_CALL") : "";
        made.nth = std::getenv("HOLD_NTH") != nullptr ? std::atol(std::getenv("HOLD_NTH")) : 0;
        made.held = std::getenv("HOLD_HELD") != nullptr ? std::getenv("HOLD_HELD") : "";
        made.go = std::getenv("HOLD_GO") != nullptr ? std::getenv("HOLD_GO") : "";
        return made;
    }();
    return w;
}

std::atomic<long> calls{0};

// Holds the call on `fd` if it is the chosen one: says so through the
// first FIFO and waits for the byte from the second. The second is open
// before the first is written to, so that the test's write finds a reader.
void holdIfChosen(const char* call, int fd) {
    const Watched& w = watched();
    if (!w.active || std::strcmp(call, w.call) != 0) return;
    struct stat status {};
    if (realFstat()(fd, &status) != 0 || status.st_dev != w.device || status.st_ino != w.inode) {
        return;
    }
    if (calls.fetch_add(1) + 1 != w.nth) return;
    const int go = ::open(w.go, O_RDWR | O_CLOEXEC);
    const int held = ::open(w.held, O_WRONLY | O_CLOEXEC);
    if (go < 0 || held < 0) std::abort();
    if (::write(held, "h", 1) != 1) std::abort();
    ::close(held);
    char byte = 0;
    while (realRead()(go, &byte, 1) != 1) {
    }
    ::close(go);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
    holdIfChosen("read", fd);
    return realRead()(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    holdIfChosen("pread", fd);
    static const PreadFunction real = next<PreadFunction>("pread");
    return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    holdIfChosen("pread", fd);
    static const Pread64Function real = next<Pread64Function>("pread64");
    return real(fd, buffer, size, offset);
}

int fstat(int fd, struct stat* status) {
    holdIfChosen("fstat", fd);
    return realFstat()(fd, status);
}

int fstat64(int fd, struct stat64* status) {
    holdIfChosen("fstat", fd);
    static const Fstat64Function real = next<Fstat64Function>("fstat64");
    return real(fd, status);
}

}  // extern "C"
