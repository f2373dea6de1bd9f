// The 64-byte kernel. This file alone is compiled for AVX-512 (F and BW),
// and runs only where rotateKernel() has found the processor to have them;
// so it defines nothing that another file could link to by chance but this
// one function.
#include "rotate_kernel.h"

#include "rotate_blocks.h"

namespace tessolin {

bool rotateBlocks64(const char* in, std::size_t size, char* out, unsigned char up) {
    return rotateLine<Bytes<64>>(in, size, out, up);
}

}  // namespace tessolin
