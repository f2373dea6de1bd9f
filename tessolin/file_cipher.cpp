#include "file_cipher.h"

#include "file_io.h"

#include <istream>
#include <limits>
#include <ostream>

namespace tessolin {

namespace {

constexpr std::string_view kOpenFailed = "File could not be opened.";

bool isNumberSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool readNumber(std::istream& in, std::int32_t& number) {
    using Traits = std::istream::traits_type;
    std::streambuf* source = in.rdbuf();
    if (source == nullptr) return false;
    auto next = [source] { return source->snextc(); };

    int c = source->sgetc();
    while (c != Traits::eof() && isNumberSpace(c)) c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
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
            tooLarge = magnitude > kLimit;
        }
    }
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

void FileCipher::say(std::string_view line) {
    out_ << line << '\n' << std::flush;
}

void FileCipher::askFileNames() {
    say("");
    say("THIS IS THE SKARNVELD DATA FILE ENCRYPTION PROGRAM");
    say("  ");
    say("Please enter the name of the input data file that you wish processed: ");
    inputFileName_ = readAnswerLine(console_);
    say(" ");
    say("Please enter the name that you wish to give the output file: ");
    outputFileName_ = readAnswerLine(console_);
    say("Please standby...");
}

bool FileCipher::encryptFile() { return runPass(CipherDirection::encrypt); }

bool FileCipher::decryptFile() { return runPass(CipherDirection::decrypt); }

void FileCipher::reportFinished() {
    say("");
    say("Your file has been processed.");
    say("");
}

bool FileCipher::runPass(CipherDirection direction) {
    gameNumber_ = 0;
    say("Please select the Skarnveld Game that the encrypted file will belong too: ");
    say("1 - Quendric ");
    say("2 - Morvale II");
    say("3 - Jessamar ");
    readNumber(console_, gameNumber_);

    const file_io::InterruptWatch watch;
    const bool passed = passFiles(direction, watch);
    if (watch.signal() != 0) file_io::endBySignal(watch.signal());
    return passed;
}

bool FileCipher::passFiles(CipherDirection direction, const file_io::InterruptWatch& watch) {
    // A failure that a stop signal caused is no failure to report: the
    // process ends by the signal.
    auto openFailed = [&] {
        if (watch.signal() == 0) err_ << kOpenFailed << '\n' << std::flush;
        return false;
    };
    auto readFailed = [&](file_io::ErrorCode error) {
        if (watch.signal() != 0) return false;
        err_ << "Input file " << inputFileName_ << " could not be read: "
             << file_io::errorText(error) << '\n' << std::flush;
        return false;
    };

    file_io::InputFile input;
    if (input.open(inputFileName_) != 0) {
        return openFailed();
    }
    // A folder opens for reading but cannot be read: say so before the
    // output is created.
    if (const file_io::ErrorCode error = input.checkReadable(); error != 0) {
        return readFailed(error);
    }
    // Writing the output would lose the input, however the two names spell
    // the path. (A device such as /dev/null loses nothing, so it may be both.)
    if (input.isRegular() && file_io::identityOf(outputFileName_) == input.identity()) {
        err_ << "The input file and the output file are the same file: "
             << outputFileName_ << '\n' << std::flush;
        return false;
    }

    file_io::OutputFile output;
    if (output.open(outputFileName_) != 0) {
        return openFailed();
    }

    StreamResult result = cipherStream(
        direction, gameNumber_, [&](std::span<char> buffer) { return input.read(buffer); },
        [&](std::string_view bytes) { return output.write(bytes); });
    if (result.ok()) {
        if (const file_io::ErrorCode error = output.commit(); error != 0) {
            result = {StreamResult::Failure::write, error};
        }
    }
    switch (result.failure) {
    case StreamResult::Failure::none:
        return true;
    case StreamResult::Failure::read:
    case StreamResult::Failure::store:
        return readFailed(result.error);
    case StreamResult::Failure::write:
        if (watch.signal() != 0) return false;
        err_ << "Output file " << outputFileName_ << " could not be written: "
             << file_io::errorText(result.error) << '\n' << std::flush;
        return false;
    }
    return false;
}

}  // namespace tessolin
