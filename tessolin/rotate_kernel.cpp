#include "rotate_kernel.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessolin {

namespace {

// Byte vectors through the compiler's vector extensions: plain operators on
// them become the processor's vector instructions, whatever it is.
using Bytes16 [[gnu::vector_size(16)]] = unsigned char;
using SignedBytes16 [[gnu::vector_size(16)]] = signed char;
using Bytes32 [[gnu::vector_size(32)]] = unsigned char;
using SignedBytes32 [[gnu::vector_size(32)]] = signed char;

// One block. A printable byte (32 to 126, a positive signed byte above 31
// and below 127) goes up by `up`, and by 95 less when c + up passes 126; as
// c + up is 32..221 then, c + up - 127 as a signed byte is -95..94 and its
// sign tells the two apart. Other bytes stay as they are. Adds the block's
// carriage returns, of the lanes in `lanes`, to `carriageReturns`. (Vectors
// go by reference: the wide ones have no calling convention without AVX.)
template <typename Bytes, typename SignedBytes>
[[gnu::always_inline]] inline void rotateBlock(const char* in, char* out, const Bytes& up,
                                               Bytes& carriageReturns, const Bytes& lanes) {
    Bytes c;
    std::memcpy(&c, in, sizeof c);
    const SignedBytes code = reinterpret_cast<SignedBytes>(c);
    const Bytes printable = reinterpret_cast<Bytes>((code > 31) & (code < 127));
    const Bytes wraps = reinterpret_cast<Bytes>(reinterpret_cast<SignedBytes>(c + up - 127) > -1);
    const Bytes rotated = c + (printable & (up - (wraps & 95)));
    std::memcpy(out, &rotated, sizeof rotated);
    carriageReturns |= reinterpret_cast<Bytes>(c == '\r') & lanes;
}

// The whole line; its carriage returns as a mask in `carriageReturns`,
// which the caller tests with the instructions its processor has.
template <typename Bytes, typename SignedBytes>
[[gnu::always_inline]] inline void rotateAll(const char* in, std::size_t size, char* out,
                                             unsigned char up, Bytes& carriageReturns) {
    constexpr std::size_t kWidth = sizeof(Bytes);
    static_assert(kWidth <= kRotateSlack);
    const Bytes shift = Bytes{} + up;
    const Bytes all = Bytes{} + 0xff;
    std::size_t done = 0;
    for (; done + kWidth <= size; done += kWidth) {
        rotateBlock<Bytes, SignedBytes>(in + done, out + done, shift, carriageReturns, all);
    }
    if (done < size) {
        // The last, partial block: its bytes past the line (often the line's
        // own CR LF) are rotated into the spare room and not looked at.
        Bytes lane;
        for (std::size_t i = 0; i < kWidth; ++i) lane[i] = static_cast<unsigned char>(i);
        const Bytes inLine = reinterpret_cast<Bytes>(lane < static_cast<unsigned char>(size - done));
        rotateBlock<Bytes, SignedBytes>(in + done, out + done, shift, carriageReturns, inLine);
    }
}

bool rotate16(const char* in, std::size_t size, char* out, unsigned char up) {
    Bytes16 carriageReturns{};
    rotateAll<Bytes16, SignedBytes16>(in, size, out, up, carriageReturns);
#if defined(__x86_64__) || defined(__i386__)
    // One instruction instead of a round trip through memory.
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(carriageReturns)) != 0;
#else
    std::uint64_t words[2];
    std::memcpy(words, &carriageReturns, sizeof words);
    return (words[0] | words[1]) != 0;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The wide kernel, measured: about a sixth less of the pass's own processor
// time than the 16-byte one on 200 MB of lines in memory.
[[gnu::target("avx2")]] bool rotate32(const char* in, std::size_t size, char* out,
                                      unsigned char up) {
    Bytes32 carriageReturns{};
    rotateAll<Bytes32, SignedBytes32>(in, size, out, up, carriageReturns);
    const __m256i mask = reinterpret_cast<__m256i>(carriageReturns);
    return _mm256_testz_si256(mask, mask) == 0;
}

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

std::vector<RotateKernel> availableRotateKernels() {
    std::vector<RotateKernel> kernels = {{"Portable16", rotate16}};
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2()) kernels.push_back({"Avx2Wide32", rotate32});
#endif
    return kernels;
}

bool rotateBlocks(const char* in, std::size_t size, char* out, unsigned char up) {
    // Chosen once, on the first line.
    static const auto kernel = availableRotateKernels().back().rotate;
    return kernel(in, size, out, up);
}

}  // namespace tessolin
