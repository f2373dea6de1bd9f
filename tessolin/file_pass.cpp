#include "file_pass.h"

#include "file_io.h"
#include "identify.h"
#include "printed_name.h"

#include <algorithm>
#include <ostream>
#include <string_view>

namespace tessolin {

namespace {

constexpr std::string_view kOpenFailed = "File could not be opened.";
// The project's own messages start with the program's name, as console
// tools' messages do, and quote file names, whose spaces are their own.
constexpr std::string_view kProgram = "tessolin: ";
// The end of a message about an output whose new content is in place all
// the same (something after it failed).
constexpr const char* kNewContentInPlace = "; the new content is in place";

// Quoted, and with control characters escaped.
std::string quoted(const std::string& name) { return sys::quotedName(name); }

// A name as --identify writes it at the start of its line: as it is, or,
// when it holds a backslash or a control character (a line feed would
// split the line), with a backslash first and those characters escaped
// (\\, \n, \r, \t, \xHH), so that every file gives one line and the
// line shows which.
std::string identifiedName(const std::string& name) {
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return c == '\\' || code < 32 || code == 127;
    });
    if (plain) return name;
    std::string escaped = "\\";
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            if (code < 32 || code == 127) {
                constexpr char kHex[] = "0123456789abcdef";
                escaped += "\\x";
                escaped += kHex[code >> 4];
                escaped += kHex[code & 15];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

// The first bytes of an input, kept for its identification.
struct Sample {
    std::string bytes;
    bool whole = false;  // the input ended within them
    sys::ErrorCode error = 0;
};

Sample readSample(sys::InputFile& input) {
    Sample sample;
    sample.bytes.resize(kIdentifySampleSize);
    std::size_t got = 0;
    while (got < sample.bytes.size()) {
        const std::ptrdiff_t count =
            input.read(std::span<char>(sample.bytes.data() + got, sample.bytes.size() - got));
        if (count < 0) {
            sample.error = static_cast<sys::ErrorCode>(-count);
            break;
        }
        if (count == 0) {
            sample.whole = true;
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    sample.bytes.resize(got);
    return sample;
}

// Why the options' checks refuse the pass, to follow the input's name;
// empty when they let it run.
std::string refusal(CipherDirection direction, std::int32_t game, bool identifyGame,
                    const Identification& found, bool editWords) {
    using Doubt = Identification::Doubt;
    const std::string best(readingName(found.best));
    // What the options would do: decipher, or, in the edit, edit.
    const std::string does = editWords ? "edits" : "deciphers";
    if (identifyGame) {
        switch (found.doubt) {
        case Doubt::none:
            if (found.best != Reading::plain) return "";
            return " looks like plain text, not enciphered (-g GAME --force " + does +
                   " it anyway)";
        case Doubt::tooShort:
            return " is too short to tell which game it is enciphered for (-g GAME " + does +
                   " it)";
        case Doubt::notText:
            return " does not look like text (-g GAME " + does + " it)";
        case Doubt::longLine:
            return " has a line longer than the " + std::to_string(kIdentifySampleSize >> 10) +
                   " KiB read to tell which game it is enciphered for (-g GAME " + does + " it)";
        case Doubt::rotatedOtherwise:
            return " looks rotated as no game rotates it, perhaps enciphered twice (-g GAME " +
                   does + " it)";
        case Doubt::fewKinds:
            return " has too few distinct characters to tell which game it is enciphered for (-g "
                   "GAME " +
                   does + " it)";
        case Doubt::undecided:
            return " could be " + best + " or " + std::string(readingName(found.next)) +
                   " (-g GAME " + does + " it)";
        }
    }
    if (!found.recognised()) return "";
    if (direction == CipherDirection::encrypt) {
        if (found.best == Reading::plain) return "";
        return " looks " + best + " already (--force enciphers it anyway)";
    }
    if (found.best == readingOfGame(game)) return "";
    const std::string asked(gameName(readingOfGame(game)));
    if (found.best == Reading::plain) {
        return " looks like plain text, not enciphered for " + asked + " (--force " + does +
               " it anyway)";
    }
    return " looks " + best + ", not for " + asked + " (--force " + does + " it anyway)";
}

// A long line of a plain file is read again from the file itself, once the
// file is found as it was when the line was measured: a line feed written
// into the line meanwhile would otherwise give it another shift.
class InputLineStore final : public LineStore {
public:
    explicit InputLineStore(sys::InputFile& input) : input_(input) {}
    int begin(std::uint64_t offset) override {
        start_ = offset;
        return 0;
    }
    int keep(std::string_view) override { return 0; }
    std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) override {
        if (from == 0) {
            if (const sys::ErrorCode error = input_.checkUnchanged(); error != 0) return -error;
        }
        return input_.readAt(buffer, start_ + from);
    }

private:
    sys::InputFile& input_;
    std::uint64_t start_ = 0;
};

// A long line from a pipe or a device is set aside in a scratch file, made
// when the first such line comes.
class ScratchLineStore final : public LineStore {
public:
    explicit ScratchLineStore(const sys::StopCheck& stop) : scratch_(stop) {}
    int begin(std::uint64_t) override { return scratch_.reset(); }
    int keep(std::string_view bytes) override { return scratch_.append(bytes); }
    std::ptrdiff_t readBack(std::span<char> buffer, std::uint64_t from) override {
        return scratch_.readAt(buffer, from);
    }

private:
    sys::ScratchFile scratch_;
};

bool runPass(CipherDirection direction, std::int32_t game, const PassFiles& files,
             std::ostream& err, const sys::InterruptWatch& watch) {
    const std::string inputName = files.standardInput ? "the standard input" : quoted(files.input);
    const std::string outputName =
        files.standardOutput ? "the standard output" : quoted(files.output);
    const char* const inPlace = files.editWords ? "; the edit is in place" : kNewContentInPlace;
    // A failure that a stop signal caused is no failure to report: the
    // process ends by the signal.
    auto report = [&](const std::string& message) {
        if (watch.signal() == 0) err << kProgram << message << '\n' << std::flush;
        return false;
    };
    auto openFailed = [&](const std::string& name, sys::ErrorCode error) {
        if (watch.signal() == 0 && files.sayCouldNotOpen) err << kOpenFailed << '\n' << std::flush;
        return report("cannot open " + name + ": " + sys::errorText(error));
    };
    auto readFailed = [&](sys::ErrorCode error) {
        if (error == sys::kChangedWhileRead)
            return report(inputName + " changed while it was read");
        return report("cannot read " + inputName + ": " + sys::errorText(error));
    };
    auto sameFile = [&] { return report(inputName + " and " + outputName + " are the same file"); };
    // A file of the output's that could not be removed is named even after
    // a stop signal: it stays when the process ends. Whether there was none.
    auto reportLeftBehind = [&](const sys::OutputFile& output, bool newContentInPlace) {
        for (const sys::LeftFile& file : output.leftBehind()) {
            const std::string where = quoted(file.name) + ": " + sys::errorText(file.error);
            if (!file.oldContent) {
                err << kProgram << "cannot remove " << where << '\n';
            } else {
                err << kProgram << "the old content of " << outputName << " is left in " << where
                    << (newContentInPlace ? inPlace : "") << '\n';
            }
        }
        err << std::flush;
        return output.leftBehind().empty();
    };

    const sys::StopCheck stop(watch);
    sys::InputFile input;
    const sys::ErrorCode opened =
        files.standardInput ? input.openStandardInput(stop) : input.open(files.input, stop);
    if (opened != 0) return openFailed(inputName, opened);
    // A folder opens for reading but cannot be read: say so before the
    // output is created.
    if (const sys::ErrorCode error = input.checkReadable(); error != 0) {
        return readFailed(error);
    }
    // The answers come from standard input, which has already taken what
    // it holds into its buffer, or is the terminal the answers are typed on
    // (by its own name, or as /dev/tty).
    if (files.answersOnStandardInput && !files.standardInput &&
        (sys::standardInputIdentity() == input.identity() ||
         (input.isTerminal() && sys::standardInputIsTerminal()))) {
        return report(inputName + " is the standard input, which the answers are read from");
    }

    // The checks read the input's first bytes and keep them for the pass,
    // before any output is made.
    std::int32_t passGame = game;
    Sample sample;
    if (files.guard || files.identifyGame) {
        sample = readSample(input);
        if (sample.error != 0) return readFailed(sample.error);
        const Identification found = identify(sample.bytes, sample.whole);
        if (const std::string why =
                refusal(direction, game, files.identifyGame, found, files.editWords);
            !why.empty()) {
            return report(inputName + why);
        }
        if (files.identifyGame) {
            passGame = gameOf(found.best);
            if (files.gameFound != nullptr) *files.gameFound = passGame;
        }
    }

    // Writing the output would lose the input, however the two names spell
    // the path. (A device such as /dev/null loses nothing, so it may be both.)
    const sys::FileIdentity inputs[] = {input.identity()};
    sys::OutputFile output;
    sys::OutputOptions options;
    if (input.isRegular()) options.inputs = inputs;
    // Appended to (>>), the input would grow as fast as it is read.
    const sys::ErrorCode outputOpened = files.writeOutput ? 0
                                        : files.standardOutput
                                            ? output.openStandardOutput(stop, options)
                                            : output.open(files.output, stop, options);
    if (outputOpened != 0) {
        if (outputOpened == sys::kOutputIsAnInput) return sameFile();
        openFailed(outputName, outputOpened);
        reportLeftBehind(output, false);
        return false;
    }
    // Lines that end as the system's text files' lines do: the pass's CR
    // LF, without the CR where a line feed alone ends them. The pass
    // writes a carriage return only before a line feed.
    std::string lineFeedsOnly;
    auto put = [&](std::string_view bytes) {
        return files.writeOutput ? files.writeOutput(bytes) : output.write(bytes);
    };
    auto write = [&](std::string_view bytes) {
        if (!files.systemLineEnds || sys::kTextLineEnd == "\r\n") return put(bytes);
        lineFeedsOnly.assign(bytes);
        lineFeedsOnly.erase(std::remove(lineFeedsOnly.begin(), lineFeedsOnly.end(), '\r'),
                            lineFeedsOnly.end());
        return put(lineFeedsOnly);
    };

    // A line too long for the pass's buffer is read again from a plain
    // file, and set aside in a scratch file from anything else.
    InputLineStore again(input);
    ScratchLineStore aside(stop);
    LineStore& store = input.isRegular() ? static_cast<LineStore&>(again) : aside;
    // The sample first, then the rest of the input; an input that ended
    // within the sample is not read again (a terminal would wait).
    std::string_view kept = sample.bytes;
    auto read = [&](std::span<char> buffer) -> std::ptrdiff_t {
        if (kept.empty()) return sample.whole ? 0 : input.read(buffer);
        const std::size_t count = std::min(buffer.size(), kept.size());
        kept.copy(buffer.data(), count);
        kept.remove_prefix(count);
        return static_cast<std::ptrdiff_t>(count);
    };
    StreamResult result = cipherStream(direction, passGame, read, write, kStreamBufferSize, &store);
    // Read to its end, the input must still be the file that was read:
    // another program's change would make the output a mixture.
    if (result.ok()) {
        if (const sys::ErrorCode error = input.checkUnchanged(); error != 0) {
            result = {StreamResult::Failure::read, error};
        }
    }
    // The caller's last look, which says why when it holds the output back.
    if (result.ok() && files.beforeCommit && !files.beforeCommit()) {
        output.discard();
        reportLeftBehind(output, false);
        return false;
    }
    if (!result.ok()) {
        output.discard();
    } else if (files.writeOutput) {
        // Nothing to put in place: the bytes are where they go.
    } else if (const sys::ErrorCode error = output.commit(); error != 0) {
        result = {StreamResult::Failure::write, error};
    }
    switch (result.failure) {
    case StreamResult::Failure::none:
        break;
    case StreamResult::Failure::read:
        readFailed(result.error);
        break;
    case StreamResult::Failure::store:
        if (&store == &again) {
            readFailed(result.error);
        } else {
            report("cannot keep a long line of " + inputName +
                   " in a temporary file: " + sys::errorText(result.error));
        }
        break;
    case StreamResult::Failure::write:
        if (output.newContentInPlace()) {
            report("cannot finish writing " + outputName + ": " + sys::errorText(result.error) +
                   inPlace);
        } else if (!output.keptAs().empty()) {
            report("cannot write " + outputName + ": " + sys::errorText(result.error) +
                   "; the new content is in " + quoted(output.keptAs()));
        } else if (output.putBackError() != 0) {
            // Torn: neither the old content nor the new.
            const std::string old = "; its old content could not be put back (" +
                                    sys::errorText(output.putBackError()) + ")";
            report("cannot write " + outputName + ": " + sys::errorText(result.error) + old +
                   (output.oldKeptAs().empty()
                        ? " nor kept (" + sys::errorText(output.keepError()) + ")"
                        : " and is kept in " + quoted(output.oldKeptAs())));
        } else {
            report("cannot write " + outputName + ": " + sys::errorText(result.error));
        }
        break;
    }
    if (files.newContentInPlace != nullptr) *files.newContentInPlace = output.newContentInPlace();
    return reportLeftBehind(output, output.newContentInPlace()) && result.ok();
}

}  // namespace

bool identifyFiles(const std::vector<std::string>& names, std::ostream& out, std::ostream& err) {
    bool allRead = true;
    for (const std::string& name : names) {
        const bool standardInput = name == "-";
        const std::string shown = standardInput ? "the standard input" : quoted(name);
        sys::InputFile input;
        std::string failure;
        Sample sample;
        if (const sys::ErrorCode error =
                standardInput ? input.openStandardInput() : input.open(name);
            error != 0) {
            failure = "cannot open " + shown + ": " + sys::errorText(error);
        } else if (const sys::ErrorCode unreadable = input.checkReadable(); unreadable != 0) {
            failure = "cannot read " + shown + ": " + sys::errorText(unreadable);
        } else if (sample = readSample(input); sample.error != 0) {
            failure = "cannot read " + shown + ": " + sys::errorText(sample.error);
        }
        if (!failure.empty()) {
            err << kProgram << failure << '\n' << std::flush;
            allRead = false;
            continue;
        }
        out << identifiedName(name) << ": " << verdictText(identify(sample.bytes, sample.whole))
            << '\n'
            << std::flush;
    }
    return allRead;
}

bool passFiles(CipherDirection direction, std::int32_t game, const PassFiles& files,
               std::ostream& err) {
    const sys::InterruptWatch watch;
    const bool passed = runPass(direction, game, files, err, watch);
    // A signal that came once the new content was being copied over the old
    // file (the last step, which is not broken off) is too late to stop the
    // pass: the output is the new one, and the run ends as done.
    if (!passed && watch.signal() != 0) sys::endBySignal(watch.signal());
    return passed;
}

bool passFiles(CipherDirection direction, std::int32_t game, const PassFiles& files,
               std::ostream& err, const sys::InterruptWatch& watch) {
    return runPass(direction, game, files, err, watch);
}

StreamResult cipherInput(CipherDirection direction, std::int32_t game, sys::InputFile& input,
                         const ByteWriter& write, const sys::StopCheck& stop) {
    InputLineStore again(input);
    ScratchLineStore aside(stop);
    LineStore& store = input.isRegular() ? static_cast<LineStore&>(again) : aside;
    return cipherStream(
        direction, game, [&](std::span<char> buffer) { return input.read(buffer); }, write,
        kStreamBufferSize, &store);
}

}  // namespace tessolin
