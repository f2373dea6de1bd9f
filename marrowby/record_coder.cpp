#include "record_coder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marrowby {

namespace {

constexpr std::string_view kRecordEnd = "\r\n";
constexpr std::string_view kRunningPrefix = "Code Lines : ";

// A source opened for reading, closed when it goes out of scope. (Tessolin
// keeps a twin of this on purpose: the two programs share no code.)
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    int get() const { return fd_; }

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

ByteWriter writerFor(QSaveFile& file) {
    return [&file](std::string_view bytes) -> int {
        while (!bytes.empty()) {
            const qint64 n = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
            if (n <= 0) return EIO;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    };
}

// Builds records in place in one output buffer, which always has room for
// the record under way.
class RecordBuffer {
public:
    RecordBuffer(std::size_t width, const ByteWriter& write, std::span<char> buffer)
        : width_(width), write_(write), buffer_(buffer) {}

    // Appends to the record under way, starting one if needed; characters
    // past the width are dropped.
    void append(std::string_view text) {
        if (!inRecord_) begin();
        const std::size_t taken = std::min(text.size(), width_ - filled_);
        std::memcpy(buffer_.data() + used_ + filled_, text.data(), taken);
        filled_ += taken;
    }

    bool inRecord() const { return inRecord_; }

    // Fills the record with spaces to the width and ends it.
    void end() {
        if (!inRecord_) begin();
        char* record = buffer_.data() + used_;
        std::memset(record + filled_, ' ', width_ - filled_);
        std::memcpy(record + width_, kRecordEnd.data(), kRecordEnd.size());
        used_ += width_ + kRecordEnd.size();
        inRecord_ = false;
    }

    bool flush() {
        if (error_ == 0 && used_ > 0) error_ = write_(std::string_view(buffer_.data(), used_));
        used_ = 0;
        return error_ == 0;
    }

    int error() const { return error_; }

private:
    void begin() {
        if (buffer_.size() - used_ < width_ + kRecordEnd.size()) flush();
        inRecord_ = true;
        filled_ = 0;
    }

    std::size_t width_;
    const ByteWriter& write_;
    std::span<char> buffer_;  // room for one record at least
    std::size_t used_ = 0;    // bytes of finished records
    std::size_t filled_ = 0;  // characters of the record under way
    bool inRecord_ = false;
    int error_ = 0;
};

// "Code Lines : " and the summary show the count with a space where a
// minus sign would stand. Formats without allocating: this runs per record.
class CountText {
public:
    explicit CountText(std::string_view prefix) : prefixSize_(prefix.size()) {
        std::memcpy(text_.data(), prefix.data(), prefix.size());
        text_[prefixSize_] = ' ';
    }
    std::string_view format(std::uint64_t count) {
        char* digits = text_.data() + prefixSize_ + 1;
        const auto end = std::to_chars(digits, text_.data() + text_.size(), count).ptr;
        return {text_.data(), static_cast<std::size_t>(end - text_.data())};
    }

private:
    std::array<char, 64> text_{};
    std::size_t prefixSize_;
};

// "platoon" and the index in two digits, or the weapon file for the last.
std::string fileSetName(int index, std::string_view weaponName, std::string_view extension) {
    if (index == kFileSetSize - 1) return std::string(weaponName);
    std::string name = "platoon";
    if (index < 10) name += '0';
    name += std::to_string(index);
    name += extension;
    return name;
}

std::filesystem::path inFolder(const std::filesystem::path& folder, const std::string& name) {
    return folder.empty() ? std::filesystem::path(name) : folder / name;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

enum class StepOutcome { coded, missing, unreadable, unwritable, stopped };

// Opens a source without waiting on it: a FIFO or a device would block an
// ordinary open or read for as long as nobody writes to it.
int openSource(const std::filesystem::path& source, StepOutcome& failure) {
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!input.isOpen()) {
        failure = errno == ENOENT ? StepOutcome::missing : StepOutcome::unreadable;
        return -1;
    }
    struct stat info {};
    const int flags = ::fcntl(input.get(), F_GETFL);
    if (::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(input.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failure = StepOutcome::unreadable;
        return -1;
    }
    return input.release();
}

// Codes one source into its record file through QSaveFile: the records go to
// an unnamed file beside the record file, which is synced and then takes the
// record file's place (its mode kept, a symlink followed); on any failure or
// a stop it goes and the record file stays as it was.
StepOutcome codeOneFile(const CoderProfile& profile, const std::filesystem::path& source,
                        const std::filesystem::path& record,
                        const std::function<void(std::uint64_t)>& onRecord,
                        RecordBuffers& buffers, const std::stop_token& stop,
                        std::uint64_t& records) {
    StepOutcome failure = StepOutcome::unreadable;
    const FileDescriptor input(openSource(source, failure));
    if (!input.isOpen()) return failure;

    QSaveFile output(QFile::decodeName(QByteArray(record.c_str())));
    // A folder that takes no new files still gets its existing record files
    // written, in place.
    output.setDirectWriteFallback(true);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return StepOutcome::unwritable;

    const RecordResult result = codeRecords(profile.recordWidth, readerFor(input.get()),
                                            writerFor(output), onRecord, buffers, stop);
    switch (result.failure) {
    case RecordResult::Failure::none: break;
    case RecordResult::Failure::read: output.cancelWriting(); return StepOutcome::unreadable;
    case RecordResult::Failure::write: output.cancelWriting(); return StepOutcome::unwritable;
    case RecordResult::Failure::stopped: output.cancelWriting(); return StepOutcome::stopped;
    }
    if (!output.commit()) return StepOutcome::unwritable;
    records = result.records;
    return StepOutcome::coded;
}

}  // namespace

std::string sourceFileName(int index) { return fileSetName(index, "Weapon.pdt", ".oob"); }

std::string recordFileName(int index) { return fileSetName(index, "weapon.pdx", ".obx"); }

RecordBuffers::RecordBuffers(std::size_t size)
    : size_(std::max<std::size_t>(size, 1)),
      input_(std::make_unique_for_overwrite<char[]>(size_)),
      output_(std::make_unique_for_overwrite<char[]>(size_)),
      outputSize_(size_) {}

std::span<char> RecordBuffers::output(std::size_t atLeast) {
    if (outputSize_ < atLeast) {
        output_ = std::make_unique_for_overwrite<char[]>(atLeast);
        outputSize_ = atLeast;
    }
    return {output_.get(), outputSize_};
}

RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord,
                         RecordBuffers& buffers, const std::stop_token& stop) {
    const std::span<char> input = buffers.input();
    RecordBuffer records(width, write, buffers.output(width + kRecordEnd.size()));
    RecordResult result;
    bool stopped = false;

    auto endRecord = [&] {
        records.end();
        ++result.records;
        if (onRecord) onRecord(result.records);
        stopped = stop.stop_requested();
    };

    bool lineFeedMayFollow = false;  // the last byte read was a carriage return
    while (!stopped) {
        const std::ptrdiff_t count = read(input);
        if (count < 0) return {RecordResult::Failure::read, static_cast<int>(-count), result.records};
        if (count == 0) break;

        std::string_view chunk(input.data(), static_cast<std::size_t>(count));
        if (lineFeedMayFollow && chunk.front() == '\n') chunk.remove_prefix(1);
        lineFeedMayFollow = false;
        while (!chunk.empty() && !stopped) {
            const std::size_t carriageReturn = chunk.find('\r');
            if (carriageReturn == std::string_view::npos) {
                records.append(chunk);
                break;
            }
            if (carriageReturn > 0) records.append(chunk.substr(0, carriageReturn));
            endRecord();
            chunk.remove_prefix(carriageReturn + 1);
            if (chunk.empty()) {
                lineFeedMayFollow = true;
            } else if (chunk.front() == '\n') {
                chunk.remove_prefix(1);
            }
        }
        if (records.error() != 0) break;
        // A long line without an end is read in many chunks: look here too.
        stopped = stopped || stop.stop_requested();
    }
    if (stopped) return {RecordResult::Failure::stopped, 0, result.records};
    // A last line without a terminator is a record all the same.
    if (records.inRecord()) endRecord();
    if (!records.flush()) return {RecordResult::Failure::write, records.error(), result.records};
    return result;
}

RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord,
                         std::size_t bufferSize) {
    RecordBuffers buffers(bufferSize);
    return codeRecords(width, read, write, onRecord, buffers);
}

void codeFiles(const CoderProfile& profile, const StatusSink& status,
               const std::filesystem::path& folder, const std::stop_token& stop) {
    std::uint64_t lineCount = 0;
    RecordBuffers buffers;
    CountText running(kRunningPrefix);
    std::vector<std::string> unreadable;
    std::vector<std::string> unwritable;

    for (int index = 0; index < kFileSetSize; ++index) {
        if (stop.stop_requested()) return;
        const std::uint64_t before = lineCount;
        const auto onRecord = [&](std::uint64_t inFile) {
            if (status) status(running.format(before + inFile));
        };
        std::string source = sourceFileName(index);
        std::string record = recordFileName(index);
        std::uint64_t records = 0;
        switch (codeOneFile(profile, inFolder(folder, source), inFolder(folder, record), onRecord,
                            buffers, stop, records)) {
        case StepOutcome::coded: lineCount += records; break;
        case StepOutcome::missing: break;
        case StepOutcome::unreadable: unreadable.push_back(std::move(source)); break;
        case StepOutcome::unwritable: unwritable.push_back(std::move(record)); break;
        case StepOutcome::stopped: return;
        }
    }

    std::string summary(CountText(" ").format(lineCount));
    summary += " lines coded for ";
    summary += profile.gameName;
    if (!unreadable.empty()) summary += "; could not read " + joined(unreadable);
    if (!unwritable.empty()) summary += "; could not write " + joined(unwritable);
    if (status) status(summary);
}

}  // namespace marrowby
