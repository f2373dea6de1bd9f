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
    // `store`: the LineStore could not keep or give back a long line.
    enum class Failure { none, read, write, store };
    Failure failure = Failure::none;
    int error = 0;  // error code of the failure, as the reader or writer gave it
    bool ok() const { return failure == Failure::none; }
};

inline constexpr std::size_t kStreamBufferSize = std::size_t{128} << 10;

// Keeps a line that is longer than the pass's buffer while the pass reads on
// to the line's end to learn its length, which the line's shift needs, and
// then gives the line's bytes back to be transformed. So the pass needs no
// more memory for a long line than for a short one.
class LineStore {
public:
    virtual ~LineStore() = default;
    // A long line starts; `offset` is how many bytes the reader gave before
    // it. Returns 0 or an error code.
    virtual int begin(std::uint64_t offset) = 0;
    // The line's next bytes, in order. Returns 0 or an error code.
    virtual int keep(std::string_view bytes) = 0;
    // Fills `buffer` with the line's bytes from `from` (counted from the
    // line's start, within what was kept): how many, at least one, or minus
    // an error code.
    virtual std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) = 0;
};

// Reads `read` to its end and writes every line, carriage returns dropped,
// transformed for `game` and ended with CR LF. A line feed ends a line; a
// last line without one is a line all the same; a final Ctrl-Z is not part
// of the text. `bufferSize` is the size of the read and write buffers; a
// longer line goes through `store`, or through memory when it is null.
// Stops at the first failure of the reader, the writer or the store.
StreamResult cipherStream(CipherDirection direction, std::int32_t game, const ByteReader& read,
                          const ByteWriter& write, std::size_t bufferSize = kStreamBufferSize,
                          LineStore* store = nullptr);

}  // namespace tessolin
