#include "rotate_kernel.h"

#include <cstdint>
#include <cstring>

namespace tessolin {

namespace {

// Byte vectors through the compiler's vector extensions: plain operators on
// them become the processor's vector instructions, whatever it is.
using Bytes [[gnu::vector_size(16)]] = unsigned char;
using SignedBytes [[gnu::vector_size(16)]] = signed char;

// One block. A printable byte (32 to 126, a positive signed byte above 31
// and below 127) goes up by `up`, and by 95 less when c + up passes 126; as
// c + up is 32..221 then, c + up - 127 as a signed byte is -95..94 and its
// sign tells the two apart. Other bytes stay as they are. Returns the
// block's carriage-return mask.
inline Bytes rotateBlock(const char* in, char* out, Bytes up) {
    Bytes c;
    std::memcpy(&c, in, sizeof c);
    const SignedBytes code = reinterpret_cast<SignedBytes>(c);
    const Bytes printable = reinterpret_cast<Bytes>((code > 31) & (code < 127));
    const Bytes wraps = reinterpret_cast<Bytes>(reinterpret_cast<SignedBytes>(c + up - 127) > -1);
    const Bytes rotated = c + (printable & (up - (wraps & 95)));
    std::memcpy(out, &rotated, sizeof rotated);
    return reinterpret_cast<Bytes>(c == '\r');
}

}  // namespace

bool rotateBlocks(const char* in, std::size_t size, char* out, unsigned char up) {
    constexpr std::size_t kWidth = sizeof(Bytes);
    static_assert(kWidth <= kRotateSlack);
    const Bytes shift = Bytes{} + up;
    Bytes carriageReturns{};
    std::size_t done = 0;
    for (; done + kWidth <= size; done += kWidth) {
        carriageReturns |= rotateBlock(in + done, out + done, shift);
    }
    if (done < size) {
        // The last, partial block: its bytes past the line (often the line's
        // own CR LF) are rotated into the spare room and not looked at.
        Bytes lane;
        for (std::size_t i = 0; i < kWidth; ++i) lane[i] = static_cast<unsigned char>(i);
        const Bytes inLine = reinterpret_cast<Bytes>(lane < static_cast<unsigned char>(size - done));
        carriageReturns |= rotateBlock(in + done, out + done, shift) & inLine;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &carriageReturns, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace tessolin
