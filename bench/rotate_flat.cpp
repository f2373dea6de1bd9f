/*
 * Works out the rotated value of every byte, printable or not, and then selects it or the
 * original, so one loop body serves all bytes.
 */
#include "rotate_flat.h"

namespace bench {

void rotateFlat(const char* in, std::size_t size, char* out, unsigned char up) {
    const auto* from = reinterpret_cast<const unsigned char*>(in);
    auto* to = reinterpret_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = from[i];
        // c + up is at most 126 + 95: no byte overflows.
        const auto raised = static_cast<unsigned char>(c + up);
        const auto wrapped = static_cast<unsigned char>(raised > 126 ? raised - 95 : raised);
        // Below 32 the subtraction wraps, so one comparison checks both ends: 10 gives 234, 127
        // gives 95.
        to[i] = static_cast<unsigned char>(c - 32) < 95 ? wrapped : c;
    }
}

}  // namespace bench
