// The console dialogue around one pass of the cipher over a data file.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cipher_pass.h"

namespace tessolin {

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

    // Reads one typed line into its argument; false at the end of the input.
    using LineReader = std::function<bool(std::string&)>;
    // The file names are read with `reader` instead of from the console
    // stream (line editing on a terminal); the numbers still come from the
    // console stream.
    void readFileNamesWith(LineReader reader) { nameReader_ = std::move(reader); }

    // The whole dialogue: the input file's name, the output file's, the
    // function and the game, in that order, then one pass and the closing
    // lines. Returns false after reporting, on the error stream, a file
    // that could not be opened, read or written; the run then ends with
    // status 1. A function other than 1 or 2 runs no pass. A stop signal
    // during the pass ends the process by that signal, the output file as
    // it was before.
    [[nodiscard]] bool run();

private:
    void askFileNames();
    std::int32_t askFunction();
    bool runPass(CipherDirection direction);
    void reportFinished();
    void say(std::string_view line);
    std::string readFileName();

    std::istream& console_;
    std::ostream& out_;
    std::ostream& err_;

    LineReader nameReader_;
    std::string inputFileName_;
    std::string outputFileName_;
    std::int32_t gameNumber_ = 0;
};

}  // namespace tessolin
