// The standard streams: their identities, and writes to them that a stop
// ends and that a Windows console takes as text.
#include "file_io.h"
#include "file_rules.h"
#include "system_calls.h"

#include <optional>
#include <string>
#include <string_view>

namespace sys {

using detail::FileFacts;
using detail::primitives;

namespace {
std::optional<FileIdentity> streamIdentity(int stream) {
    FileFacts facts;
    if (primitives().lookAtOpen(primitives().standardStream(stream), facts) != 0 ||
        !facts.identified) {
        return std::nullopt;
    }
    return facts.identity;
}
}  // namespace

std::optional<FileIdentity> standardInputIdentity() { return streamIdentity(0); }

std::optional<FileIdentity> standardOutputIdentity() { return streamIdentity(1); }

namespace detail {
// A watch's signal wakes the wait for room in a pipe, however close before
// the write it came. A stream known to be a plain file (`mayWait` false)
// never waits on a reader: it is written without that wait.
ErrorCode writeStandardStream(int stream, std::string_view bytes, const StopCheck& stop,
                              bool mayWait) {
    if (stop.requested()) return kStopped;
    bool handled = false;
    const ErrorCode error = primitives().writeTerminal(stream, bytes, handled);
    if (handled) return error;
    return writeAll(primitives().standardStream(stream), bytes, stop,
                    mayWait && stop.watch() != nullptr);
}
}  // namespace detail

using detail::writeStandardStream;

ErrorCode writeStandardOutput(std::string_view bytes, const StopCheck& stop) {
    return writeStandardStream(1, bytes, stop);
}

ErrorCode writeStandardError(std::string_view bytes) { return writeStandardStream(2, bytes, {}); }

int finishStandardOutput(std::string_view program, ErrorCode error, int status,
                         std::string_view what) {
    if (error == 0) return status;
    // A standard error that fails too leaves the status to say it.
    writeStandardError(std::string(program) + ": " + std::string(what) + ": " + errorText(error) +
                       "\n");
    return 1;
}

}  // namespace sys
