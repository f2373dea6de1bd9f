// The rotation of a whole line in vector blocks, with a look for carriage
// returns in the same pass, so that the usual line is read only once.
//
// The kernels work on whole blocks and so read and write past the end of
// the line: the caller's buffers keep kRotateSlack spare bytes after every
// line that is handed in. What lands in the output's spare bytes is of no
// meaning and is overwritten by whatever the caller writes next.
#pragma once

#include <cstddef>

namespace tessolin {

// The widest block a kernel works on.
inline constexpr std::size_t kRotateSlack = 64;

// Writes in[0, size) rotated up by `up` (0..95) within the alphabet, bytes
// outside it unchanged (as encodeChar does), to out[0, size); reads
// in[0, size + kRotateSlack) and may overwrite out[size, size + kRotateSlack).
// `in` may be `out`. Returns true when in[0, size) holds a carriage return.
using RotateKernel = bool (*)(const char* in, std::size_t size, char* out, unsigned char up);

// The portable kernel, over 16-byte blocks.
bool rotateBlocks16(const char* in, std::size_t size, char* out, unsigned char up);

// The kernel over 64-byte blocks for processors with 512-bit byte vectors;
// null where the processor (or the compiler) has none.
RotateKernel wideRotateKernel();

// The fastest kernel this processor runs, chosen once.
RotateKernel rotateKernel();

}  // namespace tessolin
