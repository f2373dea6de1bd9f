#include "file_edit.h"

#include "file_io.h"
#include "file_pass.h"
#include "printed_name.h"
#include "session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <ostream>
#include <string_view>

namespace tessolin {

namespace {

constexpr std::string_view kProgram = "tessolin: ";
// The prefix of the private folders' names.
constexpr std::string_view kFolderPrefix = "tessolin";

// Quoted, and with control characters escaped.
std::string quoted(const std::string& name) { return sys::quotedName(name); }

// What shows that a file was changed: which file its name leads to (a
// program that moves a new file in place gives it another), its size and
// its times (a program that writes it where it is moves them on), or that
// there is none.
using FileMark = std::optional<sys::FileState>;
FileMark markOf(const std::string& name) { return sys::stateOf(name); }

// A writer for the pass that compares what the pass writes with a file's
// bytes, read alongside, and stops the pass at the first byte that
// differs; with no file, every byte differs.
class SameBytes {
public:
    static constexpr int kDiffers = 0x20010001;

    explicit SameBytes(sys::InputFile* file) : file_(file) {}

    int write(std::string_view bytes) {
        while (!bytes.empty()) {
            if (held_.empty() && !readMore()) return kDiffers;
            const std::size_t n = std::min(held_.size(), bytes.size());
            if (std::memcmp(held_.data(), bytes.data(), n) != 0) return kDiffers;
            held_.remove_prefix(n);
            bytes.remove_prefix(n);
        }
        return 0;
    }
    // Whether the file ends where the pass ended.
    bool atEnd() { return held_.empty() && !readMore() && error_ == 0; }
    // The file's read that failed, or 0.
    sys::ErrorCode error() const { return error_; }

private:
    bool readMore() {
        if (file_ == nullptr || error_ != 0) return false;
        const std::ptrdiff_t n = file_->read(buffer_);
        if (n < 0) error_ = static_cast<sys::ErrorCode>(-n);
        if (n <= 0) return false;
        held_ = {buffer_.data(), static_cast<std::size_t>(n)};
        return true;
    }

    sys::InputFile* file_;
    std::array<char, 64 * 1024> buffer_{};
    std::string_view held_;
    sys::ErrorCode error_ = 0;
};

class EditSession {
public:
    EditSession(std::int32_t game, bool force, const std::string& file, std::ostream& err,
                const sys::InterruptWatch& watch)
        : game_(game),
          force_(force),
          file_(file),
          name_(quoted(file)),
          err_(err),
          watch_(watch),
          stop_(watch) {}

    int run();

private:
    enum class Found { none, file, fault };
    Found checkFile();
    bool makeCopy();
    // Whether the copy, enciphered, gives the file's bytes as they are.
    enum class Comparison { same, differs, copyGone, failed };  // failed: said why
    Comparison compareWithFile();
    int writeBack();
    // The end of a run that leaves the file as it was: the copy goes.
    int discard(int status);
    // The end of an edit that changed nothing.
    int unchanged() {
        say(exists_ ? name_ + " is unchanged" : "nothing was saved, so " + name_ + " is not made");
        return discard(0);
    }
    // The end of a run after which the copy holds the only edit: it stays,
    // and is named after `why`, even when a stop signal ends the run.
    int keep(const std::string& why = {});
    std::string changedByAnother() const {
        return name_ + " was changed by another program during the edit";
    }
    void say(const std::string& message) {
        if (watch_.signal() == 0) err_ << kProgram << message << '\n' << std::flush;
    }

    std::int32_t game_;  // 0 until the file's game is found
    bool force_;
    const std::string& file_;
    std::string name_;
    std::ostream& err_;
    const sys::InterruptWatch& watch_;
    sys::StopCheck stop_;
    bool exists_ = false;
    FileMark mark_;
    sys::PrivateFolder folder_;
    std::string copy_;
    FileMark copyMark_;  // the copy as the editor was given it
};

// A file that cannot be both read and written is refused before any edit
// is made, in the words the options use for an input and an output.
EditSession::Found EditSession::checkFile() {
    {
        // Shut before the file is opened to write: Windows shares no
        // writing with a file being read.
        sys::InputFile input;
        const sys::ErrorCode opened = input.open(file_, stop_);
        if (opened != 0 && !sys::isNotFound(opened)) {
            say("cannot open " + name_ + ": " + sys::errorText(opened));
            return Found::fault;
        }
        exists_ = opened == 0;
        if (exists_) {
            sys::ErrorCode error = input.checkReadable();
            if (error == 0 && !input.isRegular()) error = sys::kNotARegularFile;
            if (error != 0) {
                say("cannot read " + name_ + ": " + sys::errorText(error));
                return Found::fault;
            }
        }
    }
    // Opened as the edit will be put in place, and let go: the old file
    // stays as it is, and what the output could not remove is named.
    sys::OutputFile output;
    const sys::ErrorCode opened = output.open(file_, stop_);
    if (opened != 0) say("cannot open " + name_ + ": " + sys::errorText(opened));
    output.discard();
    for (const sys::LeftFile& left : output.leftBehind()) {
        say("cannot remove " + quoted(left.name) + ": " + sys::errorText(left.error));
    }
    if (opened != 0 || !output.leftBehind().empty()) return Found::fault;
    // A new file has no text to tell its game by.
    if (!exists_ && game_ == 0) {
        say(name_ +
            " is not there yet, so there is nothing to tell its game by (-g GAME makes it)");
        return Found::fault;
    }
    mark_ = markOf(file_);
    return exists_ ? Found::file : Found::none;
}

// The plain copy, in a folder of the session's own, with the file's name
// so that the editor's title and highlighting show it.
bool EditSession::makeCopy() {
    if (const sys::ErrorCode error = folder_.create(kFolderPrefix); error != 0) {
        say("cannot make a private folder in " + quoted(folder_.base()) + ": " +
            sys::errorText(error));
        return false;
    }
    const std::string base = sys::baseNameOf(file_);
    copy_ = folder_.nameOf(base);
    if (const sys::ErrorCode error = folder_.createFile(base); error != 0) {
        say("cannot make " + quoted(copy_) + ": " + sys::errorText(error));
        return false;
    }
    if (exists_) {
        PassFiles files;
        files.input = file_;
        files.output = copy_;
        // Checked and identified as the options check an input, so that
        // no garbage is given to the editor: refused before it opens.
        files.guard = !force_;
        files.identifyGame = game_ == 0;
        files.gameFound = &game_;
        if (!passFiles(CipherDirection::decrypt, game_, files, err_, watch_)) return false;
    }
    // A copy whose time cannot be set back could be written within the
    // tick of its making unseen: it is then compared byte for byte.
    if (folder_.backdate(base) == 0) copyMark_ = markOf(copy_);
    return true;
}

EditSession::Comparison EditSession::compareWithFile() {
    sys::InputFile copy;
    if (const sys::ErrorCode error = copy.open(copy_, stop_); error != 0) {
        if (sys::isNotFound(error)) return Comparison::copyGone;
        say("cannot open " + quoted(copy_) + ": " + sys::errorText(error));
        return Comparison::failed;
    }
    sys::InputFile original;
    if (exists_) {
        if (const sys::ErrorCode error = original.open(file_, stop_); error != 0) {
            say("cannot open " + name_ + ": " + sys::errorText(error));
            return Comparison::failed;
        }
    }
    SameBytes same(exists_ ? &original : nullptr);
    const StreamResult result = cipherInput(
        CipherDirection::encrypt, game_, copy,
        [&same](std::string_view bytes) { return same.write(bytes); }, stop_);
    const bool differs =
        result.failure == StreamResult::Failure::write && result.error == SameBytes::kDiffers;
    if (!result.ok() && !differs) {
        say("cannot read " + quoted(copy_) + ": " + sys::errorText(result.error));
        return Comparison::failed;
    }
    const bool sameBytes = !differs && same.atEnd();
    if (same.error() != 0) {
        say("cannot read " + name_ + ": " + sys::errorText(same.error()));
        return Comparison::failed;
    }
    return sameBytes ? Comparison::same : Comparison::differs;
}

int EditSession::writeBack() {
    bool changedMeanwhile = false;
    PassFiles files;
    files.input = copy_;
    files.output = file_;
    // Looked at again at the last moment, so that a change made during the
    // pass is not put over either.
    files.beforeCommit = [&] {
        changedMeanwhile = markOf(file_) != mark_;
        return !changedMeanwhile;
    };
    if (passFiles(CipherDirection::encrypt, game_, files, err_, watch_)) return discard(0);
    return keep(changedMeanwhile ? changedByAnother() : "");
}

int EditSession::discard(int status) {
    if (const sys::ErrorCode error = folder_.remove(); error != 0) {
        say("cannot remove the plain copy's folder " + quoted(folder_.path()) + ": " +
            sys::errorText(error));
        return 1;
    }
    return status;
}

int EditSession::keep(const std::string& why) {
    err_ << kProgram << (why.empty() ? "" : why + "; ") << "the edit is kept in " << quoted(copy_)
         << '\n'
         << std::flush;
    return 1;
}

int EditSession::run() {
    for (const std::string& left : sys::abandonedPrivateFolders(kFolderPrefix)) {
        say("an edit that did not end left its plain copy in " + quoted(left));
    }
    if (checkFile() == Found::fault) return 1;
    if (!makeCopy()) return discard(1);

    const std::string editor = sys::chosenEditor();
    const sys::EditorEnd end = sys::runEditor(editor, copy_, watch_);
    const std::string asItWas = "; " + name_ + " is left as it was";
    if (end.stoppedBy != 0) return discard(1);
    if (end.startError != 0) {
        say("cannot start the editor " + quoted(editor) + ": " +
            sys::sessionErrorText(end.startError) + asItWas);
        return discard(1);
    }
    // What an editor that could not be waited for wrote is not known: kept.
    if (end.waitError != 0) {
        return keep("cannot wait for the editor " + quoted(editor) + ": " +
                    sys::errorText(end.waitError));
    }
    if (end.signal != 0) {
        say("the editor " + quoted(editor) + " was ended by signal " + std::to_string(end.signal) +
            asItWas);
        return discard(1);
    }
    if (end.status != 0) {
        say("the editor " + quoted(editor) + " ended with status " + std::to_string(end.status) +
            asItWas);
        return discard(1);
    }

    // A copy the editor did not write is no edit, whatever became of the
    // file meanwhile; one it wrote again as it was is found so below.
    const FileMark copyNow = markOf(copy_);
    if (!copyNow) {
        say("the editor left no file " + quoted(copy_) + asItWas);
        return discard(1);
    }
    if (copyNow == copyMark_) return unchanged();
    // From here on the copy may hold the user's work: every end that does
    // not put it in place keeps it, and names it.
    if (markOf(file_) != mark_) return keep(changedByAnother());
    switch (compareWithFile()) {
    case Comparison::failed:
        return keep();
    case Comparison::copyGone:
        say("the editor left no file " + quoted(copy_) + asItWas);
        return discard(1);
    case Comparison::same:
        return unchanged();
    case Comparison::differs:
        break;
    }
    return writeBack();
}

}  // namespace

int editFile(std::int32_t game, bool force, const std::string& file, std::ostream& err) {
    const sys::InterruptWatch watch;
    EditSession session(game, force, file, err, watch);
    const int status = session.run();
    // A stop that came once the edit was in place is too late to undo it.
    if (status != 0 && watch.signal() != 0) sys::endBySignal(watch.signal());
    return status;
}

}  // namespace tessolin
