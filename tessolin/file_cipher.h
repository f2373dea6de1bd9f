// One pass of the cipher over a whole data file, and the console dialogue
// around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace tessolin {

enum class CipherDirection { encrypt, decrypt };

// Fills the span with the next bytes of the input; returns how many were
// read, 0 at the end of the input, or minus an errno value on failure.
using ByteReader = std::function<std::ptrdiff_t(std::span<char>)>;
// Writes all of the bytes; returns 0, or an errno value on failure.
using ByteWriter = std::function<int(std::string_view)>;

struct StreamResult {
    enum class Failure { none, read, write };
    Failure failure = Failure::none;
    int error = 0;  // errno value of the failure
    bool ok() const { return failure == Failure::none; }
};

inline constexpr std::size_t kStreamBufferSize = std::size_t{128} << 10;

// Reads an integer by the dialogue's rule: white space skipped, an optional
// sign (white space after it skipped too), then decimal digits up to the
// first non-digit, which stays unread. Returns false and leaves `number`
// as it was when there is no digit, the value does not fit 32 bits, or the
// input ends.
bool readNumber(std::istream& in, std::int32_t& number);

// Reads one line of a typed answer: carriage returns dropped, the line feed
// consumed and not stored, nothing trimmed.
std::string readAnswerLine(std::istream& in);

class FileCipher {
public:
    explicit FileCipher(std::istream& console, std::ostream& out, std::ostream& err);

    void askFileNames();
    // Each runs one whole pass from the input file to the output file.
    // They return false after reporting, on the error stream, a file that
    // could not be opened, read or written; the run then ends with status 1.
    [[nodiscard]] bool encryptFile();
    [[nodiscard]] bool decryptFile();
    void reportFinished();

    // The pass itself, over bytes: reads `read` to its end and writes every
    // line, carriage returns dropped, transformed and ended with CR LF.
    // A final Ctrl-Z is not part of the text. `bufferSize` is the size of
    // the read and write buffers.
    StreamResult cipherStream(CipherDirection direction, std::int32_t game,
                              const ByteReader& read, const ByteWriter& write,
                              std::size_t bufferSize = kStreamBufferSize);

    const std::string& inputFileName() const { return inputFileName_; }
    const std::string& outputFileName() const { return outputFileName_; }

private:
    bool runPass(CipherDirection direction);
    void say(std::string_view line);

    std::istream& console_;
    std::ostream& out_;
    std::ostream& err_;

    std::string inputFileName_;
    std::string outputFileName_;
    // A line that spans two reads, or holds carriage returns, gathered here
    // without them before it is transformed.
    std::string line_;
    std::int32_t gameNumber_ = 0;
    std::int32_t lineKey_ = 0;
};

}  // namespace tessolin
