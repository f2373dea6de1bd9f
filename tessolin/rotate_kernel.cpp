#include "rotate_kernel.h"

#include "rotate_blocks.h"

namespace tessolin {

#ifdef TESSOLIN_AVX512_KERNEL
bool rotateBlocks64(const char* in, std::size_t size, char* out, unsigned char up);
#endif

bool rotateBlocks16(const char* in, std::size_t size, char* out, unsigned char up) {
    return rotateLine<Bytes<16>>(in, size, out, up);
}

RotateKernel wideRotateKernel() {
#ifdef TESSOLIN_AVX512_KERNEL
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        return rotateBlocks64;
    }
#endif
    return nullptr;
}

RotateKernel rotateKernel() {
    static const RotateKernel chosen = [] {
        const RotateKernel wide = wideRotateKernel();
        return wide != nullptr ? wide : rotateBlocks16;
    }();
    return chosen;
}

}  // namespace tessolin
