#include "cipher_pass.h"

#include "line_cipher.h"
#include "rotate_kernel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace tessolin {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnd = "\r\n";

// A buffer that starts on a page, its bytes not set beforehand: its pages
// are touched only as the pass writes them, few for a small file.
class RawBuffer {
public:
    explicit RawBuffer(std::size_t size) : bytes_(new (kPage) char[size]) {}
    char* data() { return bytes_.get(); }

private:
    static constexpr std::align_val_t kPage{4096};
    struct Free {
        void operator()(char* bytes) const { operator delete[](bytes, kPage); }
    };
    std::unique_ptr<char[], Free> bytes_;
};

// Collects output lines into one buffer and hands it to the writer in
// blocks of `block` bytes, the last one shorter: writes of the whole block
// size land on page boundaries of the output, which the system takes
// faster than a little less. The buffer has room for a block, the longest
// piece (a block and a line end) and the rotation kernel's slack.
class LineWriter {
public:
    LineWriter(const ByteWriter& write, std::size_t block)
        : write_(write), buffer_(2 * block + kLineEnd.size() + kRotateSlack), block_(block) {}

    // Room at the end of what is collected for a piece of at most a block
    // and a line end; null once a write has failed. The bytes count once
    // they are committed.
    char* room() { return error_ == 0 ? buffer_.data() + used_ : nullptr; }
    // What the room holds before the next block is full (at least one byte):
    // a piece that starts before then fits as well.
    std::size_t untilBlock() const { return block_ - used_; }
    void commit(std::size_t size) {
        used_ += size;
        // Less than a block stays, so that the next piece has its room.
        while (used_ >= block_ && error_ == 0) {
            error_ = write_(std::string_view(buffer_.data(), block_));
            used_ -= block_;
            std::memmove(buffer_.data(), buffer_.data() + block_, used_);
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
    RawBuffer buffer_;
    std::size_t block_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// The store used when the caller gives none: the long line in memory.
class MemoryLineStore final : public LineStore {
public:
    int begin(std::uint64_t) override {
        bytes_.clear();
        return 0;
    }
    int keep(std::string_view bytes) override {
        bytes_.append(bytes);
        return 0;
    }
    std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) override {
        const std::size_t n =
            std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(from));
        std::memcpy(buffer.data(), bytes_.data() + from, n);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::string bytes_;
};

std::size_t countCarriageReturns(const char* bytes, std::size_t size) {
    return static_cast<std::size_t>(std::count(bytes, bytes + size, '\r'));
}

// Moves the bytes other than carriage returns to the front; returns how many.
std::size_t dropCarriageReturns(char* bytes, std::size_t size) {
    return static_cast<std::size_t>(std::remove(bytes, bytes + size, '\r') - bytes);
}

class Pass {
public:
    Pass(CipherDirection direction, std::int32_t game, const ByteReader& read,
         const ByteWriter& write, std::size_t bufferSize, LineStore& store)
        : read_(read),
          store_(store),
          rotations_([&](std::int32_t key) {
              const std::int32_t shift = gameShift(game, key);
              return static_cast<unsigned char>(
                  direction == CipherDirection::encrypt ? shift : kAlphabetSize - shift);
          }),
          capacity_(std::max<std::size_t>(bufferSize, 1)),
          input_(2 * capacity_ + kRotateSlack),
          base_(input_.data() + capacity_),
          output_(write, capacity_) {}

    StreamResult run();

private:
    // The kernel's rotation for a line of `length` characters.
    unsigned char rotationFor(std::size_t length) const { return rotations_.of(length); }

    bool emitLines();
    bool emitLine(const char* text, std::size_t size);
    StreamResult passLongLine();
    bool writeBack(std::uint64_t size, std::size_t length);
    std::ptrdiff_t readMore();

    StreamResult writeFailure() const { return {StreamResult::Failure::write, output_.error()}; }

    const ByteReader& read_;
    LineStore& store_;
    LineRotations rotations_;
    std::size_t capacity_;
    // The bytes read, with the kernel's slack. The start of a line that the
    // buffer ends in waits just before its middle, so that reads land on the
    // page there: reads to a page take the system less time.
    RawBuffer input_;
    char* base_;  // in input_, the input [begin_, end_) is counted from here
    LineWriter output_;

    std::size_t begin_ = 0;  // the unfinished input is base_[begin_, end_)
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;  // bytes the reader has given
    bool atEnd_ = false;          // the reader has said the input ended
    StreamResult storeFailure_;
};

// Writes the whole lines of the input and takes them from it.
bool Pass::emitLines() {
    while (begin_ < end_) {
        char* room = output_.room();
        if (room == nullptr) return false;
        const std::size_t limit = output_.untilBlock();
        const SweepResult swept =
            sweepLines(base_ + begin_, end_ - begin_, room, limit, rotations_);
        begin_ += swept.consumed;
        output_.commit(swept.produced);
        // Short of the limit, the sweep has taken every whole line.
        if (swept.produced < limit) break;
    }
    return true;
}

// Writes the line text[0, size) (its line feed left off), carriage returns
// dropped and transformed, and a line end. `text` lies in the input.
bool Pass::emitLine(const char* text, std::size_t size) {
    // The usual line: one carriage return at most, at its end. It goes from
    // the input straight to the output, the kernel looking for others on
    // the way.
    std::size_t length = size;
    if (length > 0 && text[length - 1] == '\r') --length;
    char* room = output_.room();
    if (room == nullptr) return false;
    if (rotateBlocks(text, length, room, rotationFor(length))) {
        // Carriage returns inside: gather the rest and rotate it there.
        std::memcpy(room, text, size);
        length = dropCarriageReturns(room, size);
        rotateBlocks(room, length, room, rotationFor(length));
    }
    std::memcpy(room + length, kLineEnd.data(), kLineEnd.size());
    output_.commit(length + kLineEnd.size());
    return true;
}

// Reads into the free end of the input; the count, 0 at the end, or minus an
// error code.
std::ptrdiff_t Pass::readMore() {
    const std::ptrdiff_t count = read_(std::span<char>(base_ + end_, capacity_ - end_));
    if (count > 0) {
        end_ += static_cast<std::size_t>(count);
        consumed_ += static_cast<std::uint64_t>(count);
    }
    return count;
}

StreamResult Pass::run() {
    std::size_t searched = 0;  // the input up to here holds no line feed
    for (;;) {
        // The sweep goes over a line's start again each time; a line that
        // comes in many small reads is looked at only where it grew.
        const std::size_t from = std::max(begin_, searched);
        if (std::memchr(base_ + from, '\n', end_ - from) != nullptr && !emitLines()) {
            return writeFailure();
        }
        searched = end_;

        // What is left is the start of a line: move it to just before the
        // middle of input_, where the next read goes on.
        if (begin_ > 0) {
            end_ -= begin_;
            char* const start = input_.data() + capacity_ - end_;
            std::memmove(start, base_ + begin_, end_);
            base_ = start;
            searched = end_;
            begin_ = 0;
        }
        if (end_ == capacity_) {
            if (StreamResult result = passLongLine(); !result.ok()) return result;
            searched = begin_;
            continue;
        }
        if (atEnd_) break;
        const std::ptrdiff_t count = readMore();
        if (count < 0) return {StreamResult::Failure::read, static_cast<int>(-count)};
        if (count == 0) break;
    }

    // A last line without a line feed is a line all the same, when there is
    // more to it than carriage returns; a final Ctrl-Z is not part of it.
    if (end_ > begin_ && base_[end_ - 1] == kCtrlZ) --end_;
    if (countCarriageReturns(base_ + begin_, end_ - begin_) < end_ - begin_ &&
        !emitLine(base_ + begin_, end_ - begin_)) {
        return writeFailure();
    }
    if (!output_.flush()) return writeFailure();
    return {};
}

// The input is full with the start of a line. Hands the line to the store up
// to its line feed or the end of the input, writes it from there, and leaves
// what follows it in the input.
StreamResult Pass::passLongLine() {
    auto failed = [](int error) -> StreamResult { return {StreamResult::Failure::store, error}; };
    if (const int error = store_.begin(consumed_ - end_); error != 0) return failed(error);
    std::uint64_t size = 0;  // bytes kept, carriage returns included
    std::uint64_t carriageReturns = 0;
    for (;;) {
        const char* lineFeed = static_cast<const char*>(std::memchr(base_, '\n', end_));
        const std::size_t part =
            lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - base_) : end_;
        if (const int error = store_.keep({base_, part}); error != 0) return failed(error);
        size += part;
        carriageReturns += countCarriageReturns(base_, part);
        if (lineFeed != nullptr) {
            begin_ = part + 1;
            break;
        }
        const char last = base_[end_ - 1];
        begin_ = end_ = 0;
        base_ = input_.data() + capacity_;
        const std::ptrdiff_t count = readMore();
        if (count < 0) return {StreamResult::Failure::read, static_cast<int>(-count)};
        if (count == 0) {
            atEnd_ = true;
            // The input's end ends the line; a final Ctrl-Z is no text.
            if (last == kCtrlZ) --size;
            if (size == carriageReturns) return {};
            break;
        }
    }
    if (!writeBack(size, static_cast<std::size_t>(size - carriageReturns))) {
        return storeFailure_.ok() ? writeFailure() : storeFailure_;
    }
    return {};
}

// Writes the `size` bytes kept in the store as one line of `length`
// characters, through the output's buffer.
bool Pass::writeBack(std::uint64_t size, std::size_t length) {
    const unsigned char rotation = rotationFor(length);
    for (std::uint64_t from = 0; from < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - from, capacity_));
        char* room = output_.room();
        if (room == nullptr) return false;
        const std::ptrdiff_t count = store_.readBack(std::span<char>(room, want), from);
        if (count <= 0) {
            storeFailure_ = {StreamResult::Failure::store, static_cast<int>(-count)};
            return false;
        }
        from += static_cast<std::uint64_t>(count);
        const std::size_t kept = dropCarriageReturns(room, static_cast<std::size_t>(count));
        rotateBlocks(room, kept, room, rotation);
        output_.commit(kept);
    }
    char* room = output_.room();
    if (room == nullptr) return false;
    std::memcpy(room, kLineEnd.data(), kLineEnd.size());
    output_.commit(kLineEnd.size());
    return true;
}

}  // namespace

StreamResult cipherStream(CipherDirection direction, std::int32_t game, const ByteReader& read,
                          const ByteWriter& write, std::size_t bufferSize, LineStore* store) {
    MemoryLineStore memory;
    Pass pass(direction, game, read, write, bufferSize, store != nullptr ? *store : memory);
    return pass.run();
}

}  // namespace tessolin
