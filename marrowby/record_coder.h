// Turns the Skarnveld source file set into fixed-width record files for one
// game: every line cut, or filled with spaces, to the game's record width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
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
// empty). A missing source is skipped without a word; a record file is
// replaced only once it has been written whole. The last status text is the
// summary, which names every source that could not be read and every record
// file that could not be written.
void codeFiles(const CoderProfile& profile, const StatusSink& status,
               const std::filesystem::path& folder = {});

// The conversion of one source into records, over bytes.
// Fills the span with the next bytes; returns how many, 0 at the end, or
// minus an errno value on failure.
using ByteReader = std::function<std::ptrdiff_t(std::span<char>)>;
// Writes all of the bytes; returns 0 or an errno value.
using ByteWriter = std::function<int(std::string_view)>;

struct RecordResult {
    enum class Failure { none, read, write };
    Failure failure = Failure::none;
    int error = 0;                // errno value of the failure
    std::uint64_t records = 0;    // records handed to the writer
    bool ok() const { return failure == Failure::none; }
};

inline constexpr std::size_t kRecordBufferSize = std::size_t{256} << 10;

// Reads lines ended by CR or CR LF (a lone LF is an ordinary character) and
// writes each as one record of `width` characters and CR LF. `onRecord`,
// when set, is called after each record with the number of records so far.
RecordResult codeRecords(std::size_t width, const ByteReader& read, const ByteWriter& write,
                         const std::function<void(std::uint64_t)>& onRecord = {},
                         std::size_t bufferSize = kRecordBufferSize);

}  // namespace marrowby
