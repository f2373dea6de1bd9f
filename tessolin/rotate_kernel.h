// The rotation of a whole line in vector blocks, with a look for carriage
// returns in the same pass, so that the usual line is read only once.
//
// The kernel works on whole blocks and so reads and writes past the end of
// the line: the caller's buffers keep kRotateSlack spare bytes after every
// line that is handed in. What lands in the output's spare bytes is of no
// meaning and is overwritten by whatever the caller writes next.
#pragma once

#include <cstddef>
#include <vector>

namespace tessolin {

// The spare bytes the kernel needs after a line, in its input and output:
// one block of the widest kernel.
inline constexpr std::size_t kRotateSlack = 32;

// Writes in[0, size) rotated up by `up` (0..95) within the alphabet, bytes
// outside it unchanged (as encodeChar does), to out[0, size), a block at a
// time: 32 bytes where the processor has AVX2, else 16. Reads
// in[0, size + kRotateSlack) and may overwrite out[size, size + kRotateSlack).
// `in` may be `out`. Returns true when in[0, size) holds a carriage return.
bool rotateBlocks(const char* in, std::size_t size, char* out, unsigned char up);

// The kernels this processor can run, by name, the one that rotateBlocks
// uses last: so that the tests cover each.
struct RotateKernel {
    const char* name;
    bool (*rotate)(const char* in, std::size_t size, char* out, unsigned char up);
};
std::vector<RotateKernel> availableRotateKernels();

}  // namespace tessolin
