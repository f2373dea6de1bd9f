#include "record_coder.h"

#include "printed_name.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "file_io.h"

namespace marrowby {

namespace {

constexpr std::string_view kRecordEnd = "\r\n";
constexpr std::string_view kRunningPrefix = "Code Lines : ";

ByteReader readerFor(sys::InputFile& input) {
    return [&input](std::span<char> buffer) { return input.read(buffer); };
}

ByteWriter writerFor(sys::OutputFile& output) {
    return [&output](std::string_view bytes) { return output.write(bytes); };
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

// A name for the file layer: the path's own bytes on POSIX systems, UTF-8
// on Windows.
std::string nameFor(const std::filesystem::path& folder, const std::string& name) {
    // The file set's names are ASCII, but a path is never made from a plain
    // string, which Windows would read in the C library's locale.
    const std::filesystem::path file(std::u8string(name.begin(), name.end()));
    const std::u8string path = (folder.empty() ? file : folder / file).u8string();
    return {path.begin(), path.end()};
}

// A file named in the summary, with the system's reason, and where its new
// records were kept when the old file could not be kept, or whether they
// are in place all the same (the failure came after), or what became of
// its old records when they could not be put back after a failed copy over
// them.
struct NamedFailure {
    int index;  // in the file set, the order of the summary
    std::string name;
    sys::ErrorCode error;
    std::string keptAs;
    bool inPlace = false;
    std::string torn{};
};

std::string joined(std::vector<NamedFailure> failures) {
    std::stable_sort(failures.begin(), failures.end(),
                     [](const NamedFailure& a, const NamedFailure& b) {
                         return a.index < b.index;
                     });
    std::string text;
    for (const NamedFailure& failure : failures) {
        if (!text.empty()) text += ", ";
        text += sys::printedName(failure.name) + " (" + sys::errorText(failure.error);
        if (failure.inPlace) {
            text += "; the new records are in place";
        } else if (!failure.keptAs.empty()) {
            text += "; the new records are in " + sys::printedName(failure.keptAs);
        } else if (!failure.torn.empty()) {
            text += "; " + failure.torn;
        }
        text += ")";
    }
    return text;
}

enum class StepOutcome { coded, missing, unreadable, unwritable, stopped };

struct Step {
    StepOutcome outcome = StepOutcome::coded;
    sys::ErrorCode error = 0;
    std::uint64_t records = 0;
    std::string keptAs;
    std::vector<sys::LeftFile> left;  // files of the record file's that could not be removed
    bool inPlace = false;             // the new records have taken the record file's place
    std::string torn{};               // see NamedFailure
};

Step failed(StepOutcome outcome, sys::ErrorCode error) {
    if (error == sys::kStopped) return {StepOutcome::stopped, error, 0, {}, {}, false};
    return {outcome, error, 0, {}, {}, false};
}

// Codes one source into its record file through the file layer: the record
// file is the old one or the new one whole. A source that is no regular file
// (a FIFO, a device) is refused without waiting on it; a record file that is
// one of the `sources` is refused before anything is written; a source that
// changed while it was read gives no record file. The record file's new
// name goes to `folders`, to be made to last after the last file.
Step codeOneFile(const CoderProfile& profile, const std::string& source, const std::string& record,
                 std::span<const sys::FileIdentity> sources,
                 const std::function<void(std::uint64_t)>& onRecord, RecordBuffers& buffers,
                 const sys::StopCheck& stopCheck, sys::FolderSyncs& folders) {
    sys::InputFile input;
    sys::InputOptions inputOptions;
    inputOptions.regularOnly = true;
    if (const sys::ErrorCode error = input.open(source, stopCheck, inputOptions); error != 0) {
        return failed(sys::isNotFound(error) ? StepOutcome::missing : StepOutcome::unreadable,
                      error);
    }

    sys::OutputFile output;
    sys::OutputOptions outputOptions;
    outputOptions.inputs = sources;
    outputOptions.folderSyncs = &folders;
    const auto withLeft = [&output](Step step) {
        step.left = output.leftBehind();
        step.inPlace = output.newContentInPlace();
        return step;
    };
    if (const sys::ErrorCode error = output.open(record, stopCheck, outputOptions); error != 0) {
        return withLeft(failed(StepOutcome::unwritable, error));
    }

    const RecordResult result =
        codeRecords(profile.recordWidth, readerFor(input), writerFor(output), onRecord, buffers,
                    stopCheck.token());
    if (result.failure != RecordResult::Failure::none) output.discard();
    switch (result.failure) {
    case RecordResult::Failure::none:
        break;
    case RecordResult::Failure::read:
        return withLeft(failed(StepOutcome::unreadable, result.error));
    case RecordResult::Failure::write:
        return withLeft(failed(StepOutcome::unwritable, result.error));
    case RecordResult::Failure::stopped:
        return withLeft({StepOutcome::stopped, 0, 0, {}, {}, false});
    }
    if (const sys::ErrorCode error = input.checkUnchanged(); error != 0) {
        output.discard();
        return withLeft(failed(StepOutcome::unreadable, error));
    }
    if (const sys::ErrorCode error = output.commit(); error != 0) {
        Step step = failed(StepOutcome::unwritable, error);
        step.keptAs = output.keptAs();
        // Neither the old records nor the new: said, with where the old are.
        if (output.putBackError() != 0) {
            step.torn = "its old records could not be put back (" +
                        sys::errorText(output.putBackError()) + ")" +
                        (output.oldKeptAs().empty()
                             ? " nor kept (" + sys::errorText(output.keepError()) + ")"
                             : " and are kept in " + sys::printedName(output.oldKeptAs()));
        }
        return withLeft(std::move(step));
    }
    return withLeft({StepOutcome::coded, 0, result.records, {}, {}, false});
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
                         const std::function<void(std::uint64_t)>& onRecord, RecordBuffers& buffers,
                         const std::stop_token& stop) {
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
        if (count < 0)
            return {RecordResult::Failure::read, static_cast<int>(-count), result.records};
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

CodingResult codeFiles(const CoderProfile& profile, const StatusSink& status,
                       const std::filesystem::path& folder, const std::stop_token& stop) {
    return codeFiles(profile, status, folder, sys::StopCheck(stop));
}

CodingResult codeFiles(const CoderProfile& profile, const StatusSink& status,
                       const std::filesystem::path& folder, const sys::StopCheck& stop) {
    std::uint64_t lineCount = 0;
    RecordBuffers buffers;
    CountText running(kRunningPrefix);
    std::vector<NamedFailure> unreadable;
    std::vector<NamedFailure> unwritable;
    // The files that the writing of record files left beside them and could
    // not remove: temporaries, and old record files set aside.
    std::vector<NamedFailure> temporariesLeft;
    std::vector<NamedFailure> oldRecordsLeft;
    const auto failures = [&] {
        return unreadable.size() + unwritable.size() + temporariesLeft.size() +
               oldRecordsLeft.size();
    };

    // No record file may be written over a source of the set, whatever
    // link or name leads there.
    std::vector<sys::FileIdentity> sources;
    for (int index = 0; index < kFileSetSize; ++index) {
        if (const auto identity = sys::identityOf(nameFor(folder, sourceFileName(index)))) {
            sources.push_back(*identity);
        }
    }

    // The record files' names are made to last after the last file (their
    // folders synced once each on Linux, the files flushed on Windows):
    // only then may the summary say that the files are written. A stop
    // still does so for what was written before it.
    sys::FolderSyncs folders;
    std::vector<std::pair<int, std::string>> written;  // the record files coded, by name
    std::size_t found = 0;
    // A record file whose name could not be made to last is in place, but a
    // crash may yet take it back.
    const auto syncFolders = [&] {
        for (const sys::FolderSyncs::Failed& unsynced : folders.sync()) {
            for (const auto& [index, name] : written) {
                if (name == unsynced.output) {
                    unwritable.push_back({index, recordFileName(index), unsynced.error, {}, true});
                }
            }
        }
    };
    // What the summary names after the count, each part after "; ".
    const auto failureText = [&] {
        std::string text;
        if (!unreadable.empty()) text += "; could not read " + joined(unreadable);
        if (!unwritable.empty()) text += "; could not write " + joined(unwritable);
        if (!temporariesLeft.empty()) text += "; could not remove " + joined(temporariesLeft);
        if (!oldRecordsLeft.empty())
            text += "; the old records are left in " + joined(oldRecordsLeft);
        return text;
    };
    const auto stopped = [&] {
        syncFolders();
        std::string note = failureText();
        if (!note.empty()) note.erase(0, 2);
        return CodingResult{lineCount, failures(), true, found, std::move(note)};
    };

    for (int index = 0; index < kFileSetSize; ++index) {
        if (stop.requested()) return stopped();
        const std::uint64_t before = lineCount;
        const auto onRecord = [&](std::uint64_t inFile) {
            if (status) status(running.format(before + inFile));
        };
        std::string source = sourceFileName(index);
        std::string record = recordFileName(index);
        const std::string recordName = nameFor(folder, record);
        Step step = codeOneFile(profile, nameFor(folder, source), recordName, sources, onRecord,
                                buffers, stop, folders);
        for (const sys::LeftFile& file : step.left) {
            // The old records set aside, beside the new ones in place or not.
            (file.oldContent ? oldRecordsLeft : temporariesLeft)
                .push_back({index, file.name, file.error, {}, file.oldContent && step.inPlace});
        }
        if (step.outcome != StepOutcome::missing) ++found;
        switch (step.outcome) {
        case StepOutcome::coded:
            lineCount += step.records;
            written.emplace_back(index, recordName);
            break;
        case StepOutcome::missing:
            break;
        case StepOutcome::unreadable:
            unreadable.push_back({index, std::move(source), step.error, {}, false});
            break;
        case StepOutcome::unwritable:
            unwritable.push_back({index, std::move(record), step.error, std::move(step.keptAs),
                                  step.inPlace, std::move(step.torn)});
            break;
        case StepOutcome::stopped:
            return stopped();
        }
    }
    syncFolders();

    std::string summary(CountText(" ").format(lineCount));
    summary += " lines coded for ";
    summary += profile.gameName;
    summary += failureText();
    if (status) status(summary);
    return {lineCount, failures(), false, found};
}

bool holdsAnySource(const std::filesystem::path& folder) {
    for (int index = 0; index < kFileSetSize; ++index) {
        if (sys::identityOf(nameFor(folder, sourceFileName(index)))) return true;
    }
    return false;
}

std::string stopMessage(std::string_view stopNote) {
    return "marrowby: stopped; " + std::string(stopNote) + "\n";
}

}  // namespace marrowby
