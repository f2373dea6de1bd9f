// The floor for a program that must look at every byte: standard input
// copied to standard output with read() and write() through one buffer of
// the size Tessolin's pass uses, and nothing else.
// Usage: copy_loop < INPUT > OUTPUT
#include "cipher_pass.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

int main() {
    std::vector<char> buffer(tessolin::kStreamBufferSize);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "copy_loop: read: %s\n", std::strerror(errno));
            return 1;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(STDOUT_FILENO, buffer.data() + done,
                                        static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "copy_loop: write: %s\n", std::strerror(errno));
                return 1;
            }
            done += put;
        }
    }
}
