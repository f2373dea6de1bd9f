#include "file_cipher.h"

#include "line_cipher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessolin {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kOpenFailed = "File could not be opened.";

bool isNumberSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// An open file descriptor, closed when it goes out of scope; close() reports
// the errors that a write may only show at closing time.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Returns 0 or an errno value.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

ByteReader readerFor(int fd) {
    return [fd](std::span<char> buffer) -> std::ptrdiff_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return n;
            if (errno != EINTR) return -errno;
        }
    };
}

ByteWriter writerFor(int fd) {
    return [fd](std::string_view bytes) -> int {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    };
}

// Collects output lines into one buffer and hands it to the writer when it
// is full; a line longer than the buffer goes to the writer directly.
class LineWriter {
public:
    LineWriter(const ByteWriter& write, std::size_t capacity)
        : write_(write), buffer_(capacity + kLineEnd.size()) {}

    // Room for `size` bytes, flushing first if needed; null when the bytes
    // could never fit or a write has failed.
    char* reserve(std::size_t size) {
        if (error_ != 0 || size > buffer_.size()) return nullptr;
        if (size > buffer_.size() - used_ && !flush()) return nullptr;
        char* room = buffer_.data() + used_;
        used_ += size;
        return room;
    }

    void writeDirect(std::string_view bytes) {
        if (flush()) error_ = write_(bytes);
    }

    void endLine() {
        if (char* room = reserve(kLineEnd.size())) {
            std::memcpy(room, kLineEnd.data(), kLineEnd.size());
        }
    }

    bool flush() {
        if (error_ == 0 && used_ > 0) {
            error_ = write_(std::string_view(buffer_.data(), used_));
            used_ = 0;
        }
        return error_ == 0;
    }

    int error() const { return error_; }

private:
    const ByteWriter& write_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

void appendWithoutCarriageReturns(std::string& line, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t cr = bytes.find('\r');
        line.append(bytes.substr(0, cr));
        if (cr == std::string_view::npos) break;
        bytes.remove_prefix(cr + 1);
    }
}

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

    FileDescriptor input(::open(inputFileName_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen()) {
        err_ << kOpenFailed << '\n' << std::flush;
        return false;
    }
    struct stat inputStat {};
    if (::fstat(input.get(), &inputStat) != 0) {
        err_ << "Input file " << inputFileName_ << " could not be read: "
             << std::strerror(errno) << '\n' << std::flush;
        return false;
    }
    // A folder opens for reading but cannot be read: say so before the
    // output is created.
    if (S_ISDIR(inputStat.st_mode)) {
        err_ << "Input file " << inputFileName_ << " could not be read: "
             << std::strerror(EISDIR) << '\n' << std::flush;
        return false;
    }
    // Opening the output would empty the input before it is read, however
    // the two names spell the path. (A device such as /dev/null is not
    // emptied, so it may be both.)
    struct stat outputStat {};
    if (S_ISREG(inputStat.st_mode) && ::stat(outputFileName_.c_str(), &outputStat) == 0 &&
        outputStat.st_dev == inputStat.st_dev && outputStat.st_ino == inputStat.st_ino) {
        err_ << "The input file and the output file are the same file: "
             << outputFileName_ << '\n' << std::flush;
        return false;
    }

    FileDescriptor output(
        ::open(outputFileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.isOpen()) {
        err_ << kOpenFailed << '\n' << std::flush;
        return false;
    }

    StreamResult result = cipherStream(direction, gameNumber_, readerFor(input.get()),
                                       writerFor(output.get()));
    if (result.ok()) {
        if (const int error = output.close(); error != 0) {
            result = {StreamResult::Failure::write, error};
        }
    }
    switch (result.failure) {
    case StreamResult::Failure::none:
        return true;
    case StreamResult::Failure::read:
        err_ << "Input file " << inputFileName_ << " could not be read: "
             << std::strerror(result.error) << '\n' << std::flush;
        return false;
    case StreamResult::Failure::write:
        err_ << "Output file " << outputFileName_ << " could not be written: "
             << std::strerror(result.error) << '\n' << std::flush;
        return false;
    }
    return false;
}

StreamResult FileCipher::cipherStream(CipherDirection direction, std::int32_t game,
                                      const ByteReader& read, const ByteWriter& write,
                                      std::size_t bufferSize) {
    bufferSize = std::max<std::size_t>(bufferSize, 1);
    gameNumber_ = game;
    lineKey_ = 0;
    line_.clear();
    const auto transform = direction == CipherDirection::encrypt ? encodeLine : decodeLine;

    std::vector<char> input(bufferSize);
    LineWriter output(write, bufferSize);

    // Writes one line of `size` characters at `text`, transformed. `text`
    // may be transformed in place when it is line_.
    auto emitLine = [&](const char* text, std::size_t size) {
        lineKey_ = lineKey(size);
        const std::int32_t shift = gameShift(gameNumber_, lineKey_);
        if (char* room = output.reserve(size)) {
            transform({text, size}, room, shift);
        } else if (output.error() == 0) {
            // Longer than the output buffer: only line_ can be that long.
            transform({line_.data(), line_.size()}, line_.data(), shift);
            output.writeDirect(line_);
        }
        output.endLine();
    };

    bool heldCtrlZ = false;  // a Ctrl-Z that may yet turn out to be the last byte
    for (;;) {
        const std::ptrdiff_t count = read(input);
        if (count < 0) return {StreamResult::Failure::read, static_cast<int>(-count)};
        if (count == 0) break;

        std::string_view chunk(input.data(), static_cast<std::size_t>(count));
        if (heldCtrlZ) {
            line_.push_back(kCtrlZ);
            heldCtrlZ = false;
        }
        if (chunk.back() == kCtrlZ) {
            chunk.remove_suffix(1);
            heldCtrlZ = true;
        }

        while (!chunk.empty()) {
            const std::size_t lineFeed = chunk.find('\n');
            if (lineFeed == std::string_view::npos) {
                appendWithoutCarriageReturns(line_, chunk);
                break;
            }
            std::string_view text = chunk.substr(0, lineFeed);
            chunk.remove_prefix(lineFeed + 1);
            // The usual line ends in CR LF and holds no other carriage
            // return: it goes from the input buffer straight to the output.
            const std::size_t carriageReturn = text.find('\r');
            const bool onlyFinalCarriageReturn =
                carriageReturn != std::string_view::npos && carriageReturn + 1 == text.size();
            if (onlyFinalCarriageReturn) text.remove_suffix(1);
            if (line_.empty() &&
                (carriageReturn == std::string_view::npos || onlyFinalCarriageReturn)) {
                emitLine(text.data(), text.size());
            } else {
                appendWithoutCarriageReturns(line_, text);
                emitLine(line_.data(), line_.size());
                line_.clear();
            }
            if (output.error() != 0) return {StreamResult::Failure::write, output.error()};
        }
    }
    // A last line without a line feed is a line all the same.
    if (!line_.empty()) {
        emitLine(line_.data(), line_.size());
        line_.clear();
    }
    if (!output.flush()) return {StreamResult::Failure::write, output.error()};
    return {};
}

}  // namespace tessolin
