// The rotation of lines in vector blocks: of one line, with a look for
// carriage returns in the same pass, and of every whole line of a buffer,
// its line ends found in one scan.
//
// The kernels work on whole blocks and so read and write past the end of
// what they are given: the caller's buffers keep kRotateSlack spare bytes
// after every line or buffer that is handed in. What lands in the output's
// spare bytes is of no meaning and is overwritten by whatever the caller
// writes next.
#pragma once

#include "line_cipher.h"

#include <cstddef>
#include <vector>

namespace tessolin {

// The spare bytes the kernels need after their input and output: one block
// of the widest scan.
inline constexpr std::size_t kRotateSlack = 64;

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

// The rotation up (0..95) that a pass gives a line, by the line's length:
// it depends on nothing else, so a pass works it out once for each length.
class LineRotations {
public:
    // `rotation` gives the rotation of a line key (0..95).
    template <typename Rotation>
    explicit LineRotations(Rotation rotation) {
        for (std::size_t length = 0; length < kLengths; ++length) {
            byLength_[length] = rotation(lineKey(length));
        }
    }
    unsigned char of(std::size_t length) const {
        // Lengths 0 to 95 are their own keys.
        return byLength_[length < kLengths ? length : static_cast<std::size_t>(lineKey(length))];
    }

private:
    static constexpr std::size_t kLengths = 1024;  // past the longest usual line
    unsigned char byLength_[kLengths];
};

struct SweepResult {
    std::size_t consumed;  // input bytes taken: whole lines, each with its line feed
    std::size_t produced;  // output bytes written
};

// Writes the whole lines of in[0, size), each ended by a line feed, to
// `out`: carriage returns dropped wherever they stand, the rest rotated by
// `rotations` for the line's length left, and CR LF after it. Starts no new
// line once `limit` bytes (at least one) are written; stops at the last line
// feed. Reads in[0, size + kRotateSlack); `out` has room for `limit` + size
// + 1 + kRotateSlack bytes.
using SweepFunction = SweepResult (*)(const char* in, std::size_t size, char* out,
                                      std::size_t limit, const LineRotations& rotations);
SweepResult sweepLines(const char* in, std::size_t size, char* out, std::size_t limit,
                       const LineRotations& rotations);

// The sweeps this processor can run, the plain reference first and the one
// that sweepLines uses last: so that the tests hold each against the first.
struct SweepKernel {
    const char* name;
    SweepFunction sweep;
};
std::vector<SweepKernel> availableSweepKernels();

}  // namespace tessolin
