// The floor for rotating bytes: every printable byte of a buffer rotated by
// one amount, with no lines, as a plain loop that the compiler vectorises
// for the machine it is built on (rotate_flat.cpp is built with -O3 and the
// machine's own instruction set).
#pragma once

#include <cstddef>

namespace bench {

// out[0, size) = in[0, size), each byte from 32 to 126 rotated up by `up`
// (0..95) among them. `in` may be `out`.
void rotateFlat(const char* in, std::size_t size, char* out, unsigned char up);

}  // namespace bench
