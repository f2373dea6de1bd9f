#include "line_cipher.h"

namespace tessolin {

namespace {

// Rotation up by `up` (0..95) in byte arithmetic: code + up is at most
// 126 + 95 = 221, so nothing overflows and the loop stays branch-free.
void rotateUp(std::span<const char> in, char* out, unsigned char up) {
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    auto* dst = reinterpret_cast<unsigned char*>(out);
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = src[i];
        const unsigned char raised = static_cast<unsigned char>(c + up);
        const unsigned char wrapped =
            raised > kLastCode ? static_cast<unsigned char>(raised - kAlphabetSize) : raised;
        const bool printable = c >= kFirstCode && c <= kLastCode;
        dst[i] = printable ? wrapped : c;
    }
}

}  // namespace

void encodeLine(std::span<const char> in, char* out, std::int32_t shift) {
    rotateUp(in, out, static_cast<unsigned char>(shift));
}

// Rotating down by s is rotating up by 95 - s.
void decodeLine(std::span<const char> in, char* out, std::int32_t shift) {
    rotateUp(in, out, static_cast<unsigned char>(kAlphabetSize - shift));
}

}  // namespace tessolin
