#include "cipher_pass.h"

#include "line_cipher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessolin {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnd = "\r\n";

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

StreamResult cipherStream(CipherDirection direction, std::int32_t game, const ByteReader& read,
                          const ByteWriter& write, std::size_t bufferSize) {
    bufferSize = std::max<std::size_t>(bufferSize, 1);
    const auto transform = direction == CipherDirection::encrypt ? encodeLine : decodeLine;

    std::vector<char> input(bufferSize);
    LineWriter output(write, bufferSize);
    // A line that spans two reads, or holds carriage returns, gathered here
    // without them before it is transformed.
    std::string line;

    // Writes one line of `size` characters at `text`, transformed. `text`
    // may be transformed in place when it is `line`.
    auto emitLine = [&](const char* text, std::size_t size) {
        const std::int32_t shift = gameShift(game, lineKey(size));
        if (char* room = output.reserve(size)) {
            transform({text, size}, room, shift);
        } else if (output.error() == 0) {
            // Longer than the output buffer: only `line` can be that long.
            transform({line.data(), line.size()}, line.data(), shift);
            output.writeDirect(line);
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
            line.push_back(kCtrlZ);
            heldCtrlZ = false;
        }
        if (chunk.back() == kCtrlZ) {
            chunk.remove_suffix(1);
            heldCtrlZ = true;
        }

        while (!chunk.empty()) {
            const std::size_t lineFeed = chunk.find('\n');
            if (lineFeed == std::string_view::npos) {
                appendWithoutCarriageReturns(line, chunk);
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
            if (line.empty() &&
                (carriageReturn == std::string_view::npos || onlyFinalCarriageReturn)) {
                emitLine(text.data(), text.size());
            } else {
                appendWithoutCarriageReturns(line, text);
                emitLine(line.data(), line.size());
                line.clear();
            }
            if (output.error() != 0) return {StreamResult::Failure::write, output.error()};
        }
    }
    // A last line without a line feed is a line all the same.
    if (!line.empty()) emitLine(line.data(), line.size());
    if (!output.flush()) return {StreamResult::Failure::write, output.error()};
    return {};
}

}  // namespace tessolin
