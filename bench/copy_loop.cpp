// The floor for a program that must look at every byte: standard input
// copied to standard output with read() and write() through one buffer of
// the size Tessolin's pass uses, and nothing else.
//
// The buffer starts on a page. One from std::vector lies 16 bytes past one
// (malloc's header before a block it maps), and on the machine measured
// reads into such a buffer took half as long again as reads into one 0, 64,
// 100 or 2048 bytes past a page: that loop would be no floor.
// Usage: copy_loop < INPUT > OUTPUT
#include "cipher_pass.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

struct alignas(4096) Buffer {
    char bytes[tessolin::kStreamBufferSize];
};
Buffer buffer;

}  // namespace

int main() {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.bytes, sizeof buffer.bytes);
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "copy_loop: read: %s\n", std::strerror(errno));
            return 1;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(STDOUT_FILENO, buffer.bytes + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "copy_loop: write: %s\n", std::strerror(errno));
                return 1;
            }
            done += put;
        }
    }
}
