// One pass of the cipher over a whole data file, as bytes: lines read from
// a reader, transformed and written to a writer. No files, no console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tessolin {

enum class CipherDirection { encrypt, decrypt };

// Fills the span with the next bytes of the input; returns how many were
// read, 0 at the end of the input, or minus an error code on failure.
using ByteReader = std::function<std::ptrdiff_t(std::span<char>)>;
// Writes all of the bytes; returns 0, or an error code on failure.
using ByteWriter = std::function<int(std::string_view)>;

struct StreamResult {
    enum class Failure { none, read, write };
    Failure failure = Failure::none;
    int error = 0;  // error code of the failure, as the reader or writer gave it
    bool ok() const { return failure == Failure::none; }
};

inline constexpr std::size_t kStreamBufferSize = std::size_t{128} << 10;

// Reads `read` to its end and writes every line, carriage returns dropped,
// transformed for `game` and ended with CR LF. A line feed ends a line; a
// last line without one is a line all the same; a final Ctrl-Z is not part
// of the text. `bufferSize` is the size of the read and write buffers.
// Stops at the first failure of the reader or the writer.
StreamResult cipherStream(CipherDirection direction, std::int32_t game, const ByteReader& read,
                          const ByteWriter& write, std::size_t bufferSize = kStreamBufferSize);

}  // namespace tessolin
