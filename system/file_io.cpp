// The file layer's rules, the same on every system: how each kind of output
// is written and put in place (file_output.cpp), when it is synced, where a
// stop still keeps the old file, how temporaries are named, how sources
// (file_input.cpp), scratch space (file_scratch.cpp) and the standard streams
// (file_streams.cpp) are read and written, and which names are made to last
// together (file_folder_syncs.cpp). Everything the system does is asked of
// the table of primitives in system_calls.h. This file holds the table, what
// the parts share (file_rules.h), and the names of errors.
#include "file_io.h"
#include "file_rules.h"
#include "system_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sys {

using detail::Failure;
using detail::FileFacts;
using detail::is;
using detail::primitives;

namespace detail {
namespace {
constexpr SystemCalls kNativeCalls = {
    native::lookAt,         native::lookAtOpen,     native::lookAtName,     native::readLink,
    native::outputTarget,   native::isTerminal,     native::standardStream, native::duplicateStream,
    native::writeTerminal,  native::openToRead,     native::readyToRead,    native::openToWrite,
    native::closeFile,      native::createUnnamed,  native::nameUnnamed,    native::createHidden,
    native::keepAttributes, native::keepWhenClosed, native::createScratch,  native::scratchFolder,
    native::readSome,       native::readAt,         native::writeSome,      native::writeAt,
    native::reserve,        native::cutToLength,    native::sync,           native::putInPlace,
    native::syncPlaced,     native::moveInPlace,    native::removeFile,     native::reveal,
    native::pause,          native::randomBits,     native::classify,       native::systemErrorText,
    native::folderError,    native::separators,
};
constinit SystemCalls calls = kNativeCalls;
}  // namespace

SystemCalls& systemCalls() { return calls; }
const SystemCalls& nativeSystemCalls() { return kNativeCalls; }

namespace {
// Writes all of `bytes` through `writeSome`, which writes some of what is
// left after `done` bytes (how many, or minus an error); a short or an
// interrupted write goes on with the rest. 0 or the error.
template <typename WriteSome>
ErrorCode writeWhole(std::string_view bytes, WriteSome writeSome) {
    for (std::uint64_t done = 0; !bytes.empty();) {
        const std::ptrdiff_t n = writeSome(bytes, done);
        if (n < 0) {
            const auto error = static_cast<ErrorCode>(-n);
            if (is(error, Failure::interrupted)) continue;
            return error;
        }
        if (n == 0) return kNoProgress;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return 0;
}
}  // namespace

ErrorCode writeAll(NativeFile file, std::string_view bytes, const StopCheck& stop, bool waits) {
    return writeWhole(bytes, [&](std::string_view rest, std::uint64_t) -> std::ptrdiff_t {
        if (stop.requested()) return -kStopped;
        return primitives().write(file, rest, stop, waits);
    });
}

ErrorCode writeAllAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
    return writeWhole(bytes, [&](std::string_view rest, std::uint64_t done) {
        return primitives().writeAt(file, rest, offset + done);
    });
}

std::ptrdiff_t readSomeAt(NativeFile file, std::span<char> buffer, std::uint64_t offset) {
    for (;;) {
        const std::ptrdiff_t n = primitives().readAt(file, buffer, offset);
        if (n >= 0 || !is(static_cast<ErrorCode>(-n), Failure::interrupted)) return n;
    }
}

std::string folderOf(const std::string& path) {
    const std::size_t at = path.find_last_of(primitives().separators());
    if (at == std::string::npos) return ".";
    return path.substr(0, at == 0 ? 1 : at);
}

bool heldForAMoment(ErrorCode code) {
    return is(code, Failure::busy) || is(code, Failure::forbidden);
}

// Makes the name that `placed` took last (see syncPlaced). What the file
// system cannot do, or the user may not open to do it, is passed over: the
// file's data was synced before it took the name, and the name lasts as
// that file system makes it last.
ErrorCode makeNameLast(const std::string& placed, bool& wholeFolder) {
    for (;;) {
        const ErrorCode error = primitives().syncPlaced(placed, wholeFolder);
        if (is(error, Failure::interrupted)) continue;
        if (is(error, Failure::unsupported) || is(error, Failure::forbidden)) return 0;
        return error;
    }
}

bool isInputs(const FileFacts& facts, std::span<const FileIdentity> inputs) {
    return facts.identified &&
           std::find(inputs.begin(), inputs.end(), facts.identity) != inputs.end();
}

}  // namespace detail

// What a stop is.

bool StopCheck::requested() const {
    return (watch_ != nullptr && watch_->signal() != 0) || token_.stop_requested();
}

// Names and errors.

std::string errorText(ErrorCode code) {
    switch (code) {
    case kStopped:
        return "Stopped";
    case kOutputIsAnInput:
        return "Is one of the files being read";
    case kNotARegularFile:
        return "Not a regular file";
    case kNoProgress:
        return "The system wrote nothing";
    case kChangedWhileRead:
        return "Changed while it was read";
    case kNoFreeName:
        return "Every hidden name beside it is taken";
    case kOtherUsersFile:
        return "Another user's file, in a shared folder with the sticky bit: not written";
    case kOtherUsersLink:
        return "Another user's symbolic link, in a folder others may write: not followed";
    case kTooManyLinks:
        return "Too many levels of symbolic links";
    default:
        return primitives().systemErrorText(code);
    }
}

bool isNotFound(ErrorCode code) { return is(code, Failure::notFound); }

std::optional<FileIdentity> identityOf(const std::string& name) {
    FileFacts facts;
    if (primitives().lookAt(name, facts) != 0 || !facts.identified) return std::nullopt;
    return facts.identity;
}

std::optional<FileState> stateOf(const std::string& name) {
    FileFacts facts;
    if (primitives().lookAt(name, facts) != 0 || !facts.identified) return std::nullopt;
    return stateFrom(facts);
}

}  // namespace sys
