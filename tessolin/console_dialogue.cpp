/*
 * Holds the question-and-answer dialogue: it asks for two file names, a function and, for
 * encrypting or decrypting, a game, then hands them to passFiles. The answers come from one
 * console stream in that order. Names are read as whole lines but numbers only up to their last
 * digit, so a name asked for after a number would get the rest of that number's line.
 */
#include "console_dialogue.h"

#include "file_pass.h"

#include <istream>
#include <limits>
#include <ostream>

namespace tessolin {

namespace {

bool isNumberSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads straight from the stream's buffer and sets no state on the stream. On false, number keeps
// the caller's value, though the characters looked at may be used up.
bool readNumber(std::istream& in, std::int32_t& number) {
    using Traits = std::istream::traits_type;
    std::streambuf* source = in.rdbuf();
    // An input that has ended (Ctrl-D on a terminal) gives no more answers.
    if (source == nullptr || !in.good()) return false;
    // Steps past the current character and peeks at the one after it, so whatever ends the number
    // stays unread.
    auto next = [source] { return source->snextc(); };

    int c = source->sgetc();
    while (c != Traits::eof() && isNumberSpace(c)) c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        // Blanks may stand between sign and digits: "- 5" is -5.
        c = next();
        while (c != Traits::eof() && isNumberSpace(c)) c = next();
    }
    if (!isDigit(c)) return false;

    // The magnitude of the most negative value is one more than the largest.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (; isDigit(c); c = next()) {
        if (!tooLarge) {
            magnitude = magnitude * 10 + (c - '0');
            // Once past 2147483648 the value stops growing, so it cannot overflow 64 bits, but the
            // remaining digits are still consumed.
            tooLarge = magnitude > kLimit;
        }
    }
    // "-2147483648" is accepted, "2147483648" is not.
    if (tooLarge || (!negative && magnitude == kLimit)) return false;
    number = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::string readAnswerLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    std::erase(line, '\r');
    return line;
}

FileCipher::FileCipher(std::istream& console, std::ostream& out, std::ostream& err)
    : console_(console), out_(out), err_(err) {}

// Flushes every line, so that a question is out before the program waits for its answer.
void FileCipher::say(std::string_view line) { out_ << line << '\n' << std::flush; }

std::string FileCipher::readFileName() {
    if (!nameReader_) return readAnswerLine(console_);
    // Once the input has ended nothing more is read, as from the stream.
    std::string name;
    if (!console_.good()) return name;
    // Marks the stream as ended, so that later names and numbers return at once without reading.
    if (!nameReader_(name)) console_.setstate(std::ios::eofbit);
    return name;
}

void FileCipher::askFileNames() {
    say("");
    say("THIS IS THE SKARNVELD DATA FILE ENCRYPTION PROGRAM");
    say("  ");
    say("Please enter the name of the input data file that you wish processed: ");
    inputFileName_ = readFileName();
    say(" ");
    say("Please enter the name that you wish to give the output file: ");
    outputFileName_ = readFileName();
    say("Please standby...");
}

// False only when a pass fails. An answer other than 1 or 2 runs no pass and goes on to the
// closing lines.
bool FileCipher::run() {
    askFileNames();
    const std::int32_t function = askFunction();
    if (function == 1 && !runPass(CipherDirection::encrypt)) return false;
    if (function == 2 && !runPass(CipherDirection::decrypt)) return false;
    reportFinished();
    return true;
}

std::int32_t FileCipher::askFunction() {
    std::int32_t function = 0;
    say("Please select the Function that the encrypted program will perform: ");
    say("1 - Encrypt File ");
    say("2 - Decrypt File ");
    readNumber(console_, function);
    return function;
}

void FileCipher::reportFinished() {
    say("");
    say("Your file has been processed.");
    say("");
}

bool FileCipher::runPass(CipherDirection direction) {
    // An unreadable answer leaves this 0 in place, not the game of an earlier run; the number is
    // passed on unchecked.
    gameNumber_ = 0;
    say("Please select the Skarnveld Game that the encrypted file will belong too: ");
    say("1 - Quendric ");
    say("2 - Morvale II");
    say("3 - Jessamar ");
    readNumber(console_, gameNumber_);

    PassFiles files;
    files.input = inputFileName_;
    files.output = outputFileName_;
    files.answersOnStandardInput = true;
    files.sayCouldNotOpen = true;
    return passFiles(direction, gameNumber_, files, err_);
}

}  // namespace tessolin
