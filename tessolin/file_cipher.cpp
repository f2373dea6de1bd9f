#include "file_cipher.h"

#include "file_io.h"

#include <istream>
#include <limits>
#include <ostream>

namespace tessolin {

namespace {

constexpr std::string_view kOpenFailed = "File could not be opened.";
// The project's own messages start with the program's name, as console
// tools' messages do, and quote file names, whose spaces are their own.
constexpr std::string_view kProgram = "tessolin: ";

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// A long line of a plain file is read again from the file itself.
class InputLineStore final : public LineStore {
public:
    explicit InputLineStore(file_io::InputFile& input) : input_(input) {}
    int begin(std::uint64_t offset) override {
        start_ = offset;
        return 0;
    }
    int keep(std::string_view) override { return 0; }
    std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) override {
        return input_.readAt(buffer, start_ + from);
    }

private:
    file_io::InputFile& input_;
    std::uint64_t start_ = 0;
};

// A long line from a pipe or a device is set aside in a scratch file, made
// when the first such line comes.
class ScratchLineStore final : public LineStore {
public:
    explicit ScratchLineStore(const file_io::StopCheck& stop) : scratch_(stop) {}
    int begin(std::uint64_t) override { return scratch_.reset(); }
    int keep(std::string_view bytes) override { return scratch_.append(bytes); }
    std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) override {
        return scratch_.readAt(buffer, from);
    }

private:
    file_io::ScratchFile scratch_;
};

bool isNumberSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool readNumber(std::istream& in, std::int32_t& number) {
    using Traits = std::istream::traits_type;
    std::streambuf* source = in.rdbuf();
    // An input that has ended (Ctrl-D on a terminal) gives no more answers.
    if (source == nullptr || !in.good()) return false;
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

std::string FileCipher::readFileName() {
    if (!nameReader_) return readAnswerLine(console_);
    // Once the input has ended nothing more is read, as from the stream.
    std::string name;
    if (!console_.good()) return name;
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
    auto report = [&](const std::string& message) {
        if (watch.signal() == 0) err_ << kProgram << message << '\n' << std::flush;
        return false;
    };
    auto openFailed = [&](const std::string& name, file_io::ErrorCode error) {
        if (watch.signal() == 0) err_ << kOpenFailed << '\n' << std::flush;
        return report("cannot open " + quoted(name) + ": " + file_io::errorText(error));
    };
    auto readFailed = [&](file_io::ErrorCode error) {
        return report("cannot read " + quoted(inputFileName_) + ": " + file_io::errorText(error));
    };

    const file_io::StopCheck stop(watch);
    file_io::InputFile input;
    if (const file_io::ErrorCode error = input.open(inputFileName_, stop); error != 0) {
        return openFailed(inputFileName_, error);
    }
    // A folder opens for reading but cannot be read: say so before the
    // output is created.
    if (const file_io::ErrorCode error = input.checkReadable(); error != 0) {
        return readFailed(error);
    }
    // The answers come from standard input, which has already taken what
    // it holds into its buffer, or is the terminal the answers are typed on.
    if (file_io::standardInputIdentity() == input.identity()) {
        return report(quoted(inputFileName_) +
                      " is the standard input, which the answers are read from");
    }

    // Writing the output would lose the input, however the two names spell
    // the path. (A device such as /dev/null loses nothing, so it may be both.)
    file_io::OutputOptions options;
    const file_io::FileIdentity inputs[] = {input.identity()};
    if (input.isRegular()) options.inputs = inputs;
    file_io::OutputFile output;
    if (const file_io::ErrorCode error = output.open(outputFileName_, stop, options); error != 0) {
        if (error == file_io::kOutputIsAnInput) {
            return report(quoted(inputFileName_) + " and " + quoted(outputFileName_) +
                          " are the same file");
        }
        return openFailed(outputFileName_, error);
    }

    // A line too long for the pass's buffer is read again from a plain
    // file, and set aside in a scratch file from anything else.
    InputLineStore again(input);
    ScratchLineStore aside(stop);
    LineStore& store = input.isRegular() ? static_cast<LineStore&>(again) : aside;
    StreamResult result = cipherStream(
        direction, gameNumber_, [&](std::span<char> buffer) { return input.read(buffer); },
        [&](std::string_view bytes) { return output.write(bytes); }, kStreamBufferSize, &store);
    if (result.ok()) {
        if (const file_io::ErrorCode error = output.commit(); error != 0) {
            result = {StreamResult::Failure::write, error};
        }
    }
    switch (result.failure) {
    case StreamResult::Failure::none:
        return true;
    case StreamResult::Failure::read:
        return readFailed(result.error);
    case StreamResult::Failure::store:
        if (&store == &again) return readFailed(result.error);
        return report("cannot keep a long line of " + quoted(inputFileName_) +
                      " in a temporary file: " + file_io::errorText(result.error));
    case StreamResult::Failure::write:
        return report("cannot write " + quoted(outputFileName_) + ": " +
                      file_io::errorText(result.error));
    }
    return false;
}

}  // namespace tessolin
