// The kernels' work, shared by the portable kernel and the wide one, which
// is compiled for its own instruction set in a file of its own: a template
// instantiated there is compiled for that set, which the compiler does not
// do for one instantiated elsewhere and inlined into a target function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessolin {
namespace {

// Byte vectors through the compiler's vector extensions: plain operators
// on them become the processor's vector instructions, whatever it is.
template <std::size_t Width>
using Bytes [[gnu::vector_size(Width)]] = unsigned char;

// The work on one block, the same at every width. A printable byte (32 to
// 126, a positive signed byte above 31 and below 127) goes up by `up`, and
// by 95 less when c + up passes 126; as c + up is 32..221 then, c + up - 127
// as a signed byte is -95..94 and its sign tells the two apart. Other bytes
// stay as they are. Returns the block's carriage-return mask.
template <typename V>
[[gnu::always_inline]] inline V rotateBlock(const char* in, char* out, V up) {
    using Signed [[gnu::vector_size(sizeof(V))]] = signed char;
    V c;
    std::memcpy(&c, in, sizeof c);
    const Signed code = reinterpret_cast<Signed>(c);
    const V printable = reinterpret_cast<V>((code > 31) & (code < 127));
    const V wraps = reinterpret_cast<V>(reinterpret_cast<Signed>(c + up - 127) > -1);
    const V rotated = c + (printable & (up - (wraps & 95)));
    std::memcpy(out, &rotated, sizeof rotated);
    return reinterpret_cast<V>(c == '\r');
}

template <typename V>
[[gnu::always_inline]] inline bool anySet(V mask) {
    std::uint64_t words[sizeof(V) / 8];
    std::memcpy(words, &mask, sizeof mask);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
    return any != 0;
}

template <typename V>
[[gnu::always_inline]] inline bool rotateLine(const char* in, std::size_t size, char* out,
                                              unsigned char up) {
    constexpr std::size_t kWidth = sizeof(V);
    const V shift = V{} + up;
    V carriageReturns{};
    std::size_t done = 0;
    for (; done + kWidth <= size; done += kWidth) {
        carriageReturns |= rotateBlock(in + done, out + done, shift);
    }
    if (done < size) {
        // The last, partial block: its bytes past the line (often the line's
        // own CR LF) are rotated into the spare room and not looked at.
        V lane;
        for (std::size_t i = 0; i < kWidth; ++i) lane[i] = static_cast<unsigned char>(i);
        const V inLine = reinterpret_cast<V>(lane < static_cast<unsigned char>(size - done));
        carriageReturns |= rotateBlock(in + done, out + done, shift) & inLine;
    }
    return anySet(carriageReturns);
}

}  // namespace
}  // namespace tessolin
