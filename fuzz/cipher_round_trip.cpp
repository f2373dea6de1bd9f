// Any bytes through the same pass the program runs, with reads of a size
// taken from the input: the enciphered lines agree with the reference
// cipher and keep their lengths, and deciphering gives the lines back.
#include "cipher_pass.h"
#include "line_cipher.h"
#include "reference.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// The reader hands out the front of `input`, a view taken by value, so shrinking it leaves the
// caller's text alone; once it is empty, a read returns 0. `readSize` must be at least 1, or the
// view would never shrink.
std::string runPass(tessolin::CipherDirection direction, std::int32_t game, std::string_view input,
                    std::size_t readSize, std::size_t bufferSize) {
    std::string output;
    const tessolin::StreamResult result = tessolin::cipherStream(
        direction, game,
        [&](std::span<char> buffer) -> std::ptrdiff_t {
            const std::size_t n = std::min({buffer.size(), readSize, input.size()});
            input.copy(buffer.data(), n);
            input.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](std::string_view bytes) {
            output.append(bytes);
            return 0;
        },
        bufferSize);
    if (!result.ok()) std::abort();
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int32_t game = data[0] % 6 - 1;  // -1 to 4
    const std::size_t bufferSize = 1 + data[1];
    // With data[1] = 10 the buffer holds 11 bytes and `readSize` is 1 + 3 * 13 = 40, which the
    // reader then cuts to the buffer's size.
    const std::size_t readSize = 1 + std::size_t{data[1]} % 7 * 13;
    const std::string_view file(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string plain;
    std::string expected;
    for (const std::string& line : reference::cipherLines(file)) {
        // Each line gets CR LF whatever ended it in the input, so a file of "a", LF, "b" has to
        // come back as "a", CR LF, "b", CR LF.
        plain += line + "\r\n";
        const int shift =
            reference::gameShift(game, reference::lineKey(line.size()), tessolin::kMorvaleIIOffset,
                                 tessolin::kJessamarOffset);
        for (char c : line) expected += reference::rotate(c, shift);
        expected += "\r\n";
    }
    const std::string encrypted =
        runPass(tessolin::CipherDirection::encrypt, game, file, readSize, bufferSize);
    if (encrypted != expected) std::abort();
    // Another read size can split the text at other places. The key comes from the line's length,
    // which enciphering has to keep for this pass to undo it.
    const std::string decrypted =
        runPass(tessolin::CipherDirection::decrypt, game, encrypted, readSize + 5, bufferSize);
    if (decrypted != plain) std::abort();
    return 0;
}
