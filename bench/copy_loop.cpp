// The floor for a program that must look at every byte: standard input
// copied to standard output with read() and write() through one buffer of
// the size Tessolin's pass uses, and nothing else.
//
// The buffer starts on a page. One from std::vector lies 16 bytes past one
// (malloc's header before a block it maps), and on the machine measured
// reads into such a buffer took half as long again as reads into one 0, 64,
// 100 or 2048 bytes past a page: that loop would be no floor.
// With --lines it also finds every line feed of each buffer (memchr), as
// the least that a program that works line by line must do, and adds up
// their count, which it prints on standard error: no part of the timed
// work, it is there so that the search cannot be left out.
// With --rotate it rotates every byte of each buffer in place, all by one
// rotation, with Tessolin's vector kernel, before writing it: the bytes'
// own work without the lines' (each line has its own rotation in Tessolin).
// With --rotate-flat it does the same with a plain loop that the compiler
// vectorises for this machine (rotate_flat.cpp), which has no line's shape
// at all: the floor for a program that rotates every byte.
// Usage: copy_loop [--lines | --rotate | --rotate-flat] < INPUT > OUTPUT
#include "cipher_pass.h"
#include "rotate_flat.h"
#include "rotate_kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <unistd.h>

namespace {

struct alignas(4096) Buffer {
    char bytes[tessolin::kStreamBufferSize];
    char slack[tessolin::kRotateSlack];  // the rotation kernel's
};
Buffer buffer;

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    const bool lines = mode == "--lines";
    const bool rotate = mode == "--rotate";
    const bool rotateFlat = mode == "--rotate-flat";
    if (!mode.empty() && !lines && !rotate && !rotateFlat) {
        std::fprintf(stderr, "usage: copy_loop [--lines | --rotate | --rotate-flat]\n");
        return 2;
    }
    unsigned long long lineFeeds = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.bytes, sizeof buffer.bytes);
        if (got == 0) {
            if (lines) std::fprintf(stderr, "%llu\n", lineFeeds);
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "copy_loop: read: %s\n", std::strerror(errno));
            return 1;
        }
        if (lines) {
            const char* const end = buffer.bytes + got;
            for (const char* at = buffer.bytes;
                 (at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)))) !=
                 nullptr;
                 ++at) {
                ++lineFeeds;
            }
        }
        if (rotate) {
            tessolin::rotateBlocks(buffer.bytes, static_cast<std::size_t>(got), buffer.bytes, 7);
        }
        if (rotateFlat) {
            bench::rotateFlat(buffer.bytes, static_cast<std::size_t>(got), buffer.bytes, 7);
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
