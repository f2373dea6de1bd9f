#include "file_edit.h"

#include "file_io.h"
#include "file_pass.h"
#include "printed_name.h"
#include "session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

namespace {

constexpr std::string_view kProgram = "tessolin: ";
// The prefix of the private folders' names.
constexpr std::string_view kFolderPrefix = "tessolin";
// The session's record, beside the copy in its folder.
constexpr std::string_view kRecordName = ".tessolin-session";
// An editor that ends sooner than this without writing the copy has
// handed the file to another program, or opened a window and returned.
constexpr std::int64_t kAtOnceMs = 1000;

// Quoted, and with control characters escaped.
std::string quoted(const std::string& name) { return sys::quotedName(name); }

// What shows that a file was changed: which file its name leads to (a
// program that moves a new file in place gives it another), its size and
// its times (a program that writes it where it is moves them on), or that
// there is none.
using FileMark = std::optional<sys::FileState>;
FileMark markOf(const std::string& name) { return sys::stateOf(name); }

// The copy's name in its folder: the file's, unless that is a name the
// folder's own files take.
std::string copyNameFor(const std::string& file) {
    const std::string base = sys::baseNameOf(file);
    if (base == kRecordName || sys::PrivateFolder::isLayersOwn(base)) return "plain-" + base;
    return base;
}

// What a session records in its folder, so that a later run can say
// whose edit a folder that was left holds, and put it back: a list of
// fields, each "KEY\0VALUE\0", written as the session goes; where a key
// comes again, the last value holds.
struct Record {
    std::string file;       // the file's full name
    std::int32_t game = 0;  // 0 until the copy is whole
    bool stateKnown = false;
    FileMark state;  // the file when the edit began
    std::string base;
    std::int64_t begun = 0;
    std::int64_t kept = 0;  // when the session kept its edit on purpose, or 0
    std::string why;        // why it kept it

    static std::string field(std::string_view key, std::string_view value) {
        std::string text(key);
        text += '\0';
        text += value;
        text += '\0';
        return text;
    }
    static std::string stateText(const FileMark& mark) {
        if (!mark) return "none";
        const sys::FileState& s = *mark;
        return std::to_string(s.identity.volume) + " " + std::to_string(s.identity.index) + " " +
               std::to_string(s.identity.indexHigh) + " " + std::to_string(s.size) + " " +
               std::to_string(s.modified) + " " + std::to_string(s.changed) + " " + s.identity.path;
    }
    template <typename Number>
    static bool number(std::string_view& text, Number& value) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const auto [at, error] = std::from_chars(text.data(), text.data() + end, value);
        if (error != std::errc() || at != text.data() + end) return false;
        text.remove_prefix(std::min(end + 1, text.size()));
        return true;
    }
    static bool parseState(std::string_view text, FileMark& mark) {
        if (text == "none") {
            mark.reset();
            return true;
        }
        sys::FileState s;
        if (!number(text, s.identity.volume) || !number(text, s.identity.index) ||
            !number(text, s.identity.indexHigh) || !number(text, s.size) ||
            !number(text, s.modified) || !number(text, s.changed)) {
            return false;
        }
        s.identity.path = std::string(text);
        mark = s;
        return true;
    }
    static std::int64_t seconds(std::string_view text) {
        std::int64_t value = 0;
        return number(text, value) ? value : 0;
    }

    // The record of a folder, or none where it names no file.
    static std::optional<Record> parse(std::string_view bytes) {
        Record record;
        while (!bytes.empty()) {
            const std::size_t keyEnd = bytes.find('\0');
            if (keyEnd == std::string_view::npos) break;
            const std::size_t valueEnd = bytes.find('\0', keyEnd + 1);
            // A field cut short: the session ended as it wrote it.
            if (valueEnd == std::string_view::npos) break;
            const std::string_view key = bytes.substr(0, keyEnd);
            const std::string_view value = bytes.substr(keyEnd + 1, valueEnd - keyEnd - 1);
            bytes.remove_prefix(valueEnd + 1);
            if (key == "file") {
                record.file = value;
            } else if (key == "game") {
                std::int32_t game = 0;
                std::string_view text = value;
                if (number(text, game)) record.game = game;
            } else if (key == "state") {
                record.stateKnown = parseState(value, record.state);
            } else if (key == "base") {
                record.base = value;
            } else if (key == "begun") {
                record.begun = seconds(value);
            } else if (key == "kept") {
                record.kept = seconds(value);
            } else if (key == "why") {
                record.why = value;
            }
        }
        if (record.file.empty()) return std::nullopt;
        return record;
    }
};

// The exact command that puts back the edit left in `folder`.
std::string resumeCommand(const std::string& folder) {
    return "tessolin edit --resume " + quoted(folder);
}

// What the next run says of a folder that a session left.
std::string leftMessage(const sys::SessionFolder& folder) {
    const std::optional<Record> record = Record::parse(folder.record);
    if (!record) {
        return "an edit that did not end left its plain copy in " + quoted(folder.path);
    }
    std::string message =
        "the edit of " + quoted(record->file) + " begun " + sys::localTimeText(record->begun);
    if (record->kept != 0) {
        message += " was kept " + sys::localTimeText(record->kept) +
                   (record->why.empty() ? "" : " (" + record->why + ")");
    } else {
        message += " did not end";
    }
    return message + "; its plain copy is in " + quoted(folder.path) + " (" +
           resumeCommand(folder.path) + " puts it back)";
}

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
    int resume(const std::string& folder);
    // The signal to end the run by where no watched one came: the
    // terminal's hangup, which reached the editor alone.
    int endSignal() const { return endSignal_; }

private:
    enum class Found { none, file, fault };
    Found checkFile();
    // Names the folders that sessions left, and warns of another session
    // that edits the same file.
    void lookAtOtherSessions();
    bool makeCopy();
    // Whether the copy, enciphered, gives the file's bytes as they are.
    enum class Comparison { same, differs, copyGone, failed };  // failed: said why
    Comparison compareWithFile();
    // Whether the copy is no longer as the editor was given it.
    bool copyWritten() const { return !copyMark_ || markOf(copy_) != copyMark_; }
    int writeBack();
    // The end of a run that leaves the file as it was: the copy goes.
    int discard(int status);
    // The end of an edit that changed nothing.
    int unchanged() {
        if (atOnce_) {
            say("the editor returned at once; an editor that opens a window of its own needs its "
                "wait option (code --wait, subl -w, gedit -s)");
        } else {
            say(exists_ ? name_ + " is unchanged"
                        : "nothing was saved, so " + name_ + " is not made");
        }
        return discard(0);
    }
    // The end of a run after which the copy holds the only edit: it stays,
    // and is named after `why`, even when a stop signal ends the run (and in
    // the record, for a terminal that is gone).
    int keep(const std::string& why = {});
    std::string changedByAnother() const {
        return name_ + " was changed by another program during the edit";
    }
    void say(const std::string& message) {
        if (watch_.signal() == 0) err_ << kProgram << message << '\n' << std::flush;
    }
    void record(std::string_view key, std::string_view value) {
        // The record serves the next run: the edit goes on without it.
        (void)folder_.append(kRecordName, Record::field(key, value));
    }

    std::int32_t game_;  // 0 until the file's game is found
    bool force_;
    std::string file_;
    std::string name_;
    std::ostream& err_;
    const sys::InterruptWatch& watch_;
    sys::StopCheck stop_;
    bool exists_ = false;
    FileMark mark_;
    sys::PrivateFolder folder_;
    std::string copy_;
    FileMark copyMark_;    // the copy as the editor was given it
    bool atOnce_ = false;  // the editor returned at once
    int endSignal_ = 0;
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

void EditSession::lookAtOtherSessions() {
    const std::string full = sys::fullName(file_);
    const FileMark now = markOf(file_);
    for (const sys::SessionFolder& folder : sys::sessionFolders(kFolderPrefix, kRecordName)) {
        if (!folder.running) {
            say(leftMessage(folder));
            continue;
        }
        const std::optional<Record> other = Record::parse(folder.record);
        if (!other) continue;
        const bool same = other->file == full || (now && other->stateKnown && other->state &&
                                                  other->state->identity == now->identity);
        if (!same) continue;
        say(name_ + " is being edited in another session too, since " +
            sys::localTimeText(other->begun) +
            "; the first to save puts its edit in place, and the other's edit is kept");
    }
}

// The plain copy, in a folder of the session's own, with the file's name
// so that the editor's title and highlighting show it; its lines end as
// the system's text files' lines do.
bool EditSession::makeCopy() {
    const sys::ErrorCode made = folder_.create(kFolderPrefix);
    // A base folder that others could reach is named, whatever came after.
    for (const sys::PassedOver& base : folder_.passedOver()) {
        say("not making the private folder in " + quoted(base.folder) +
            (base.from.empty() ? "" : " (" + base.from + ")") + ": " + base.why);
    }
    if (made != 0) {
        say("cannot make a private folder in " + quoted(folder_.base()) + ": " +
            sys::sessionErrorText(made));
        return false;
    }
    record("file", sys::fullName(file_));
    record("state", Record::stateText(mark_));
    record("base", folder_.base());
    record("begun", std::to_string(sys::timeNow()));
    const std::string base = copyNameFor(file_);
    copy_ = folder_.nameOf(base);
    sys::PrivateFile copy;
    if (const sys::ErrorCode error = folder_.createFile(base, copy); error != 0) {
        say("cannot make " + quoted(copy_) + ": " + sys::sessionErrorText(error));
        return false;
    }
    if (exists_) {
        PassFiles files;
        files.input = file_;
        files.output = copy_;
        // Written into the file made for it, held open: nothing of it goes
        // by its name, and nothing of it is synced.
        files.writeOutput = [&copy](std::string_view bytes) { return copy.write(bytes); };
        // Checked and identified as the options check an input, so that
        // no garbage is given to the editor: refused before it opens.
        files.guard = !force_;
        files.identifyGame = game_ == 0;
        files.gameFound = &game_;
        files.editWords = true;
        files.systemLineEnds = true;
        if (!passFiles(CipherDirection::decrypt, game_, files, err_, watch_)) return false;
    }
    if (const sys::ErrorCode error = copy.close(); error != 0) {
        say("cannot write " + quoted(copy_) + ": " + sys::sessionErrorText(error));
        return false;
    }
    // The copy is whole: from here on it can be put back.
    record("game", std::to_string(game_));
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
    bool inPlace = false;
    PassFiles files;
    files.input = copy_;
    files.output = file_;
    files.editWords = true;
    files.newContentInPlace = &inPlace;
    // Looked at again at the last moment, so that a change made during the
    // pass is not put over either.
    files.beforeCommit = [&] {
        changedMeanwhile = markOf(file_) != mark_;
        return !changedMeanwhile;
    };
    if (passFiles(CipherDirection::encrypt, game_, files, err_, watch_)) return discard(0);
    // The edit is in place and what failed after has been said: the copy
    // is no longer needed.
    if (inPlace) {
        const int status = discard(1);
        return status;
    }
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
    record("kept", std::to_string(sys::timeNow()));
    record("why", why.empty() ? "it could not be put in place" : why);
    err_ << kProgram << (why.empty() ? "" : why + "; ") << "the edit is kept in " << quoted(copy_)
         << '\n'
         << std::flush;
    return 1;
}

int EditSession::run() {
    lookAtOtherSessions();
    if (checkFile() == Found::fault) return 1;
    if (!makeCopy()) return discard(1);

    const std::string editor = sys::chosenEditor();
    const sys::EditorEnd end = sys::runEditor(editor, copy_, watch_, &folder_);
    const std::string asItWas = "; " + name_ + " is left as it was";
    // A stop while the editor ran: what it saved is kept, whatever became
    // of the editor, and the file stays as it was.
    if (end.stoppedBy != 0 || end.hungUp != 0) {
        // The terminal gone, the run ends as its hangup would end it.
        if (end.stoppedBy == 0) endSignal_ = end.hungUp;
        if (markOf(copy_) && copyWritten()) {
            return keep(end.stoppedBy != 0
                            ? "tessolin was ended by signal " + std::to_string(end.stoppedBy) +
                                  " while the editor ran"
                            : "the terminal hung up while the editor ran");
        }
        return discard(1);
    }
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
    // A failing editor is the user's way to abandon the edit, as in git.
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
    atOnce_ = end.milliseconds < kAtOnceMs;

    // A copy the editor did not write is no edit, whatever became of the
    // file meanwhile; one it wrote again as it was is found so below.
    const FileMark copyNow = markOf(copy_);
    if (!copyNow) {
        say("the editor left no file " + quoted(copy_) + asItWas);
        return discard(1);
    }
    if (copyNow == copyMark_) return unchanged();
    atOnce_ = false;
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

// The folder is taken over with its lock, so that no other run puts the
// same edit back, nor names the folder meanwhile.
int EditSession::resume(const std::string& folder) {
    std::string path = folder;
    if (path.empty()) {
        std::vector<sys::SessionFolder> left;
        for (sys::SessionFolder& found : sys::sessionFolders(kFolderPrefix, kRecordName)) {
            if (!found.running && Record::parse(found.record)) left.push_back(std::move(found));
        }
        if (left.empty()) {
            say("no edit was left to put back");
            return 1;
        }
        if (left.size() > 1) {
            for (const sys::SessionFolder& found : left) say(leftMessage(found));
            say("more than one edit was left: name the FOLDER to put back");
            return 1;
        }
        path = left.front().path;
    }
    const std::string where = quoted(path);
    if (const sys::ErrorCode error = folder_.adopt(path); error != 0) {
        say("cannot put back the edit in " + where + ": " + sys::sessionErrorText(error));
        return 1;
    }
    std::string bytes;
    const sys::ErrorCode read = folder_.read(kRecordName, bytes);
    const std::optional<Record> record = read == 0 ? Record::parse(bytes) : std::nullopt;
    if (!record || !record->stateKnown) {
        say(read != 0 && !sys::isNotFound(read)
                ? "cannot read the record of " + where + ": " + sys::errorText(read)
                : where +
                      " holds no record of its edit: tessolin -e -g GAME COPY FILE puts a "
                      "copy back by hand");
        return 1;
    }
    file_ = record->file;
    name_ = quoted(file_);
    game_ = record->game;
    mark_ = record->state;
    exists_ = mark_.has_value();
    copy_ = folder_.nameOf(copyNameFor(file_));
    // The session ended before its copy was whole: no editor saw it.
    if (game_ == 0 || !markOf(copy_)) {
        say(where + " holds no edit of " + name_ + ": its session ended before the editor opened");
        return discard(1);
    }
    const FileMark now = markOf(file_);
    if (now != mark_) {
        if (!force_) {
            say(name_ + " was changed since the edit began; the edit is kept in " + quoted(copy_) +
                " (tessolin edit --resume --force " + where + " puts it in place all the same)");
            return 1;
        }
        mark_ = now;
        exists_ = now.has_value();
    }
    switch (compareWithFile()) {
    case Comparison::failed:
        return keep();
    case Comparison::copyGone:
        say(where + " holds no edit of " + name_);
        return discard(1);
    case Comparison::same:
        say(name_ + " is unchanged");
        return discard(0);
    case Comparison::differs:
        break;
    }
    return writeBack();
}

// A stop that came once the edit was in place is too late to undo it.
int endOf(const sys::InterruptWatch& watch, int status, int otherwise = 0) {
    const int signal = watch.signal() != 0 ? watch.signal() : otherwise;
    if (status != 0 && signal != 0) sys::endBySignal(signal);
    return status;
}

}  // namespace

int editFile(std::int32_t game, bool force, const std::string& file, std::ostream& err) {
    const sys::InterruptWatch watch(sys::InterruptWatch::Signals::everyEnding);
    EditSession session(game, force, file, err, watch);
    const int status = session.run();
    return endOf(watch, status, session.endSignal());
}

int resumeEdit(const std::string& folder, bool force, std::ostream& err) {
    const sys::InterruptWatch watch(sys::InterruptWatch::Signals::everyEnding);
    EditSession session(0, force, {}, err, watch);
    return endOf(watch, session.resume(folder));
}

}  // namespace tessolin
