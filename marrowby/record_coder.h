// Turns the Skarnveld source file set into fixed-width record files for one
// game: every line cut, or filled with spaces, to the game's record width.
#pragma once

#include "file_io.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace marrowby {

struct CoderProfile {
    std::string_view gameName;  // as the summary names the game
    std::size_t recordWidth;    // characters per record, terminator excluded
};

inline constexpr CoderProfile kMorvale2Profile{"Morvale 2", 392};
inline constexpr CoderProfile kQuendricProfile{"Quendric", 380};
inline constexpr CoderProfile kJessamarProfile{"Jessamar", 427};

// The file set, in the order it is coded: platoon00.oob to platoon22.oob,
// then Weapon.pdt, written to platoon00.obx to platoon22.obx and weapon.pdx.
inline constexpr int kFileSetSize = 24;
std::string sourceFileName(int index);
std::string recordFileName(int index);

// Receives each status text; the view is valid only during the call.
using StatusSink = std::function<void(std::string_view)>;

// Codes the whole file set found in `folder` (the current directory when
// empty). A missing source is skipped without a word; a source that is not a
// regular file (a FIFO, a device, a folder) is not read at all, and one that
// changes while it is read gives no record file. Record files are written
// through the file layer: each is the old one or the new one whole, and none
// is written over a source of the set; their names are made to last after
// the last of them (each folder synced once, on Linux). The last status
// text is the summary, which names every source that could not be read,
// every record file that could not be written and every file that writing
// one left beside it and could not remove, each with the system's reason.
//
// `stop` is looked at after every record: once a stop is requested, the
// record file under way is discarded, the ones finished stay, and codeFiles
// returns without a summary; what the summary would have named so far (the
// names of the finished files that could not be made to last among it) is
// then in the result's `stopNote`, for the caller to say as the run ends.
// The returned result says the same for callers that act on it (a script's
// exit status).
struct CodingResult {
    std::uint64_t records = 0;     // as the summary counts them
    std::size_t failures = 0;      // files named as not read, not written or not removed
    bool stopped = false;          // no summary was given
    std::size_t sourcesFound = 0;  // sources of the set that were there, read or not
    // After a stop, the failures as the summary would name them ("could not
    // write platoon00.obx (REASON; ...)", each part after "; "), or empty.
    std::string stopNote{};
};

// The line a program says on standard error after a stop that left
// failures (`stopNote`, not empty): "marrowby: stopped; " and the note.
std::string stopMessage(std::string_view stopNote);
CodingResult codeFiles(const CoderProfile& profile, const StatusSink& status,
                       const std::filesystem::path& folder = {}, const std::stop_token& stop = {});
// The same, stopped also by what the file layer's `stop` follows (the
// signals of an InterruptWatch), which every step of writing a record file
// looks at; the records look at its token.
CodingResult codeFiles(const CoderProfile& profile, const StatusSink& status,
                       const std::filesystem::path& folder, const sys::StopCheck& stop);

// True when `folder` holds any source of the set, by the name codeFiles
// looks for; false too when none of them can be looked at.
bool holdsAnySource(const std::filesystem::path& folder);

// The conversion of one source into records, over bytes.
// Fills the span with the next bytes; returns how many, 0 at the end, or
// minus an error code of the file layer on failure.
using ByteReader = std::function<std::ptrdiff_t(std::span<char>)>;
// Writes all of the bytes; returns 0 or an error code of the file layer.
using ByteWriter = std::function<int(std::string_view)>;

struct RecordResult {
    enum class Failure { none, read, write, stopped };
    Failure failure = Failure::none;
    int error = 0;              // the reader's or writer's error code
    std::uint64_t records = 0;  // records handed to the writer
    bool ok() const { return failure == Failure::none; }
};

inline constexpr std::size_t kRecordBufferSize = std::size_t{256} << 10;

// The read and write buffers of a conversion, made once for all its files
// and never zeroed: every byte is written before it is read.
class RecordBuffers {
public:
    explicit RecordBuffers(std::size_t size = kRecordBufferSize);
    std::span<char> input() const { return {input_.get(), size_}; }
    // At least `atLeast` bytes, and at least the buffer size.
    std::span<char> output(std::size_t atLeast);

private:
    std::size_t size_;
    std::unique_ptr<char[]> input_;
    std::unique_ptr<char[]> output_;
    std::size_t outputSize_;
};

// Reads lines ended by CR or CR LF (a lone LF is an ordinary character) and
// writes each as one record of `width` characters and CR LF. `onRecord`,
// when set, is called after each record with the number of records so far.
// A stop request ends it after the record under way (Failure::stopped).
RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord, RecordBuffers& buffers,
                         const std::stop_token& stop = {});
// The same with buffers of its own of `bufferSize` bytes.
RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord = {},
                         std::size_t bufferSize = kRecordBufferSize);

}  // namespace marrowby
