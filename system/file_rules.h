// What the parts of the file layer's rules share (file_io.cpp,
// file_streams.cpp, file_input.cpp, file_scratch.cpp, file_output.cpp,
// file_folder_syncs.cpp): the table of primitives in use, what a failure is,
// an open file that closes itself, whole writes, reads that go on after a
// signal, and names of folders. Written once over system_calls.h; not part
// of the interface.
#pragma once

#include "file_io.h"
#include "system_calls.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sys::detail {

inline const SystemCalls& primitives() { return systemCalls(); }

inline bool is(ErrorCode code, Failure failure) {
    return code != 0 && primitives().classify(code) == failure;
}

// Copies of the files' data go through buffers of this size.
inline constexpr std::size_t kCopyBufferSize = std::size_t{128} << 10;
// Another program (a virus scanner, the search indexer, a sync client) may
// hold a new file for a moment just as it is put in place: it is tried
// again after each of these pauses, 1.13 s in all, before the first
// failure is reported.
inline constexpr unsigned kPlaceRetryPauses[] = {10, 20, 40, 80, 160, 320, 500};
// Such a program makes the system say the file is in use, or that access
// is denied (Windows says so of a file open without sharing its deletion).
bool heldForAMoment(ErrorCode code);

// An open file of the system's, closed when it goes; close() reports what
// a write may only show at closing time. A borrowed one (a standard
// stream) is left open.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { reset(); }
    void reset(NativeFile file = kNoFile, bool owned = true) {
        if (file_ != kNoFile && owned_) primitives().close(file_);
        file_ = file;
        owned_ = owned;
    }
    NativeFile get() const { return file_; }
    NativeFile release() { return std::exchange(file_, kNoFile); }
    bool isOpen() const { return file_ != kNoFile; }
    ErrorCode close() {
        const NativeFile file = std::exchange(file_, kNoFile);
        if (file == kNoFile || !owned_) return 0;
        return primitives().close(file);
    }

private:
    NativeFile file_ = kNoFile;
    bool owned_ = true;
};

// Writes all of `bytes` at the file's position: 0 or the error.
ErrorCode writeAll(NativeFile file, std::string_view bytes, const StopCheck& stop, bool waits);
// Writes all of `bytes` at `offset`: 0 or the error.
ErrorCode writeAllAt(NativeFile file, std::string_view bytes, std::uint64_t offset);
// Reads some bytes at `offset`: how many, at least one, or minus the error.
std::ptrdiff_t readSomeAt(NativeFile file, std::span<char> buffer, std::uint64_t offset);

// Writes to standard output (1) or error (2) as writeStandardOutput does
// (file_streams.cpp).
ErrorCode writeStandardStream(int stream, std::string_view bytes, const StopCheck& stop,
                              bool mayWait = true);

// The folder part of a path ("." for a bare name), at the system's separators.
std::string folderOf(const std::string& path);

// Makes the name that `placed` took last (see syncPlaced), passing over
// what the file system cannot do or the user may not open to do it.
ErrorCode makeNameLast(const std::string& placed, bool& wholeFolder);

// Whether the file is one of `inputs`.
bool isInputs(const FileFacts& facts, std::span<const FileIdentity> inputs);

inline FileState stateFrom(const FileFacts& facts) {
    return {facts.identity, facts.size, facts.modified, facts.changed};
}

}  // namespace sys::detail
