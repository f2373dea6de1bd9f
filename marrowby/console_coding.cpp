#include "console_coding.h"

#include "file_io.h"
#include "printed_name.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace marrowby {

namespace {

// Often enough to follow the count by eye, seldom enough to cost nothing.
constexpr auto kRewriteInterval = std::chrono::milliseconds(40);

// The running count on a terminal: each text written over the one before,
// the line's rest blanked where the new text is shorter.
class TerminalLine {
public:
    sys::ErrorCode show(std::string_view text) {
        std::string line = "\r";
        line += text;
        if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
        shown_ = text.size();
        return sys::writeStandardOutput(line);
    }

private:
    std::size_t shown_ = 0;
};

}  // namespace

int codeWithoutWindow(const CoderProfile& profile, const std::filesystem::path& folder) {
    const bool terminal = sys::standardOutputIsTerminal();
    const sys::InterruptWatch watch;
    std::stop_source stop;
    TerminalLine line;
    sys::ErrorCode outputError = 0;
    std::string summary;
    auto lastShown = std::chrono::steady_clock::time_point();

    const auto status = [&](std::string_view text) {
        // The conversion looks at the stop after every record.
        if (watch.signal() != 0) stop.request_stop();
        summary = text;
        if (!terminal || outputError != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastShown < kRewriteInterval) return;
        lastShown = now;
        outputError = line.show(text);
    };
    // The layer looks at the signals itself in every step of a record file,
    // the sync and the rename among them, so that a stop either keeps the
    // old file or comes too late to: the run then ends as done.
    const CodingResult result =
        codeFiles(profile, status, folder, sys::StopCheck(stop.get_token(), watch));

    if (result.stopped) {
        // The count stays on view, on a line of its own.
        if (terminal && outputError == 0) sys::writeStandardOutput("\n");
        // What the summary would have named goes on standard error, which
        // failing too leaves the status alone to say it.
        if (!result.stopNote.empty()) sys::writeStandardError(stopMessage(result.stopNote));
        sys::endBySignal(watch.signal());
    }
    if (outputError == 0) {
        outputError = terminal ? line.show(summary) : 0;
        if (outputError == 0)
            outputError = sys::writeStandardOutput(terminal ? "\n" : summary + "\n");
    }
    // A wrong folder codes nothing and would read as done.
    int exitStatus = result.failures == 0 ? 0 : 1;
    if (result.sourcesFound == 0) {
        const std::u8string name = folder.u8string();
        sys::writeStandardError(
            "marrowby: no source file was found in " +
            sys::quotedName({reinterpret_cast<const char*>(name.data()), name.size()}) + "\n");
        exitStatus = 1;
    }
    return sys::finishStandardOutput("marrowby", outputError, exitStatus);
}

}  // namespace marrowby
