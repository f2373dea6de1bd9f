#include "record_coder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace marrowby {

namespace {

constexpr std::string_view kRecordEnd = "\r\n";
constexpr std::string_view kRunningPrefix = "Code Lines : ";

// An open file descriptor, closed when it goes out of scope; close()
// reports the errors that a write may only show at closing time.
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

// Builds records in place in one output buffer, which always has room for
// the record under way.
class RecordBuffer {
public:
    RecordBuffer(std::size_t width, const ByteWriter& write, std::size_t capacity)
        : width_(width), write_(write),
          buffer_(std::max(capacity, width + kRecordEnd.size())) {}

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
    std::vector<char> buffer_;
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

enum class StepOutcome { coded, missing, unreadable, unwritable };

// Codes one source into a temporary file beside its record file, then
// renames it over the record file; on any failure the temporary goes and
// the record file stays as it was.
StepOutcome codeOneFile(const CoderProfile& profile, const std::filesystem::path& source,
                        const std::filesystem::path& record,
                        const std::function<void(std::uint64_t)>& onRecord,
                        std::uint64_t& records) {
    FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen()) {
        return errno == ENOENT ? StepOutcome::missing : StepOutcome::unreadable;
    }

    std::filesystem::path temporary = record;
    std::string temporaryName = ".";
    temporaryName += record.filename().string();
    temporaryName += '.';
    temporaryName += std::to_string(::getpid());
    temporaryName += ".tmp";
    temporary.replace_filename(temporaryName);
    const auto createTemporary = [&temporary] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0666);
    };
    int outputFd = createTemporary();
    if (outputFd < 0 && errno == EEXIST) {
        // Left by an earlier run with this process id that was killed.
        ::unlink(temporary.c_str());
        outputFd = createTemporary();
    }
    FileDescriptor output(outputFd);
    if (!output.isOpen()) return StepOutcome::unwritable;

    const RecordResult result = codeRecords(profile.recordWidth, readerFor(input.get()),
                                            writerFor(output.get()), onRecord);
    StepOutcome outcome = StepOutcome::coded;
    if (result.failure == RecordResult::Failure::read) {
        outcome = StepOutcome::unreadable;
    } else if (result.failure == RecordResult::Failure::write || output.close() != 0 ||
               ::rename(temporary.c_str(), record.c_str()) != 0) {
        outcome = StepOutcome::unwritable;
    }
    if (outcome != StepOutcome::coded) {
        ::unlink(temporary.c_str());
        return outcome;
    }
    records = result.records;
    return outcome;
}

}  // namespace

std::string sourceFileName(int index) { return fileSetName(index, "Weapon.pdt", ".oob"); }

std::string recordFileName(int index) { return fileSetName(index, "weapon.pdx", ".obx"); }

RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord,
                         std::size_t bufferSize) {
    bufferSize = std::max<std::size_t>(bufferSize, 1);
    std::vector<char> input(bufferSize);
    RecordBuffer records(width, write, bufferSize);
    RecordResult result;

    auto endRecord = [&] {
        records.end();
        ++result.records;
        if (onRecord) onRecord(result.records);
    };

    bool lineFeedMayFollow = false;  // the last byte read was a carriage return
    for (;;) {
        const std::ptrdiff_t count = read(input);
        if (count < 0) return {RecordResult::Failure::read, static_cast<int>(-count), result.records};
        if (count == 0) break;

        std::string_view chunk(input.data(), static_cast<std::size_t>(count));
        if (lineFeedMayFollow && chunk.front() == '\n') chunk.remove_prefix(1);
        lineFeedMayFollow = false;
        while (!chunk.empty()) {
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
    }
    // A last line without a terminator is a record all the same.
    if (records.inRecord()) endRecord();
    if (!records.flush()) return {RecordResult::Failure::write, records.error(), result.records};
    return result;
}

void codeFiles(const CoderProfile& profile, const StatusSink& status,
               const std::filesystem::path& folder) {
    std::uint64_t lineCount = 0;
    CountText running(kRunningPrefix);
    std::vector<std::string> unreadable;
    std::vector<std::string> unwritable;

    for (int index = 0; index < kFileSetSize; ++index) {
        const std::uint64_t before = lineCount;
        const auto onRecord = [&](std::uint64_t inFile) {
            if (status) status(running.format(before + inFile));
        };
        std::string source = sourceFileName(index);
        std::string record = recordFileName(index);
        std::uint64_t records = 0;
        switch (codeOneFile(profile, inFolder(folder, source), inFolder(folder, record), onRecord,
                            records)) {
        case StepOutcome::coded: lineCount += records; break;
        case StepOutcome::missing: break;
        case StepOutcome::unreadable: unreadable.push_back(std::move(source)); break;
        case StepOutcome::unwritable: unwritable.push_back(std::move(record)); break;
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
