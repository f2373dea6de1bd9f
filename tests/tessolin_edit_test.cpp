// The built tessolin's edit, run as a user runs it, with editor doubles:
// small scripts named by EDITOR that write down what they were given (the
// copy's name, its mode and its folder's, the signals they ignore) and then
// change the copy, or do nothing, fail, change the file itself, or wait for
// a signal. Each case checks the file's bytes, inode and modification time,
// the copy and its folder, gone afterwards unless the edit had to be kept,
// the messages and the status.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::namesIn;
using test_support::readFile;
using test_support::shellQuoted;
using test_support::writeFile;

// What the edited file deciphers to before the edit (game 2).
const std::string kPlain = "Brigade 1\r\nBrigade 2\r\nBrigade 3\r\n";
const std::string kOneMore = kPlain + "Brigade 4\r\n";
// What the copy holds: its lines end as the system's text files' lines do.
const std::string kCopy = "Brigade 1\nBrigade 2\nBrigade 3\n";
// What an editor that returns at once, the copy unwritten, is told.
const std::string kAtOnce =
    "tessolin: the editor returned at once; an editor that opens a window of its own needs its "
    "wait option (code --wait, subl -w, gedit -s)\n";

std::string lineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The times of the messages that name folders left ("2026-12-18 06:40"),
// as "TIME". (No std::regex: GCC 12 warns in its code under the
// sanitizers' build, where warnings are errors.)
std::string timesAsWords(const std::string& text) {
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool time = at + kShape.size() <= text.size();
        for (std::size_t i = 0; time && i < kShape.size(); ++i) {
            const char c = text[at + i];
            time = kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i];
        }
        if (time) {
            out += "TIME";
            at += kShape.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Replaces each "{KEY}" of `text` by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// What shows that a file was not touched: its bytes, its inode and its
// modification time.
struct Untouched {
    std::string bytes;
    ino_t inode = 0;
    timespec modified{};
};

Untouched untouchedOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return {readFile(file), status.st_ino, status.st_mtim};
}

void expectUntouched(const fs::path& file, const Untouched& before) {
    const Untouched now = untouchedOf(file);
    EXPECT_TRUE(now.bytes == before.bytes) << file << " changed";
    EXPECT_EQ(now.inode, before.inode) << file << " was replaced";
    EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec) << file;
    EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec) << file;
}

struct Outcome {
    std::string err;
    int status = -1;
};

class EditRun : public test_support::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        run_ = dir_ / "run";
        data_ = dir_ / "data";
        bin_ = dir_ / "bin";
        log_ = dir_ / "log";
        for (const fs::path& folder : {run_, data_, bin_, log_}) fs::create_directory(folder);
        // The editor and the program may run as another user, who writes
        // down what it saw and makes its private folder here.
        fs::permissions(log_, fs::perms::all);
        fs::permissions(run_, fs::perms::all | fs::perms::sticky_bit);
    }

    // Writes an editor double named `name` in bin/: it writes down what it
    // was given, then runs `body` with $copy the copy's name and $log the
    // folder it writes in. What it writes down: args (their count and each
    // one), copy, the modes of the copy and its folder, its process number,
    // and its ignored signals (as /proc says them).
    std::string editorDouble(const std::string& body, const std::string& name = "ed") {
        const fs::path script = bin_ / name;
        writeFile(script,
                  "#!/bin/sh\n"
                  "log=" +
                      shellQuoted(log_.string()) +
                      "\n"
                      "for copy in \"$@\"; do :; done\n"
                      "printf '%s\\n' \"$#\" \"$@\" > \"$log/args\"\n"
                      "printf '%s\\n' \"$copy\" > \"$log/copy\"\n"
                      "stat -c %a \"$copy\" \"${copy%/*}\" > \"$log/modes\"\n"
                      "echo $$ > \"$log/pid\"\n"
                      "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$log/ignored\"\n" +
                      body + "\n");
        fs::permissions(script, fs::perms(0755));
        return script.string();
    }

    // Enciphers `plain` for `game` into data/NAME, unchecked.
    void makeFile(const std::string& name, const std::string& plain = kPlain, int game = 2) {
        writeFile(dir_ / "plain", plain);
        const std::string command = "'" TESSOLIN_PATH "' --force -e -g " + std::to_string(game) +
                                    " " + shellQuoted((dir_ / "plain").string()) + " " +
                                    shellQuoted((data_ / name).string());
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // What data/NAME deciphers to for `game`, unchecked.
    std::string plainOf(const std::string& name, int game = 2) {
        const std::string command = "'" TESSOLIN_PATH "' --force -d -g " + std::to_string(game) +
                                    " " + shellQuoted((data_ / name).string()) + " > " +
                                    shellQuoted((dir_ / "deciphered").string());
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readFile(dir_ / "deciphered");
    }

    // The shell command that runs `tessolin edit OPTIONS FILE` in data/
    // (OPTIONS are options_) with EDITOR set to `editor` (VISUAL unset), its
    // private folder in run/;
    // `setup` runs in the shell first, `wrapper` goes right before the
    // program. The output streams go to log/stdout and log/stderr, each
    // name followed by `tag`, for runs side by side.
    std::string editCommand(const std::string& file, const std::string& editor,
                            const std::string& setup = "", const std::string& wrapper = "",
                            const std::string& tag = "") {
        return "cd " + shellQuoted(data_.string()) + " || exit 120; " + setup +
               " exec env -u VISUAL XDG_RUNTIME_DIR=" + shellQuoted(run_.string()) +
               " EDITOR=" + shellQuoted(editor) + " " + wrapper + " '" TESSOLIN_PATH "' edit " +
               options_ + " -- " + shellQuoted(file) + " < /dev/null > " +
               shellQuoted((log_ / ("stdout" + tag)).string()) + " 2> " +
               shellQuoted((log_ / ("stderr" + tag)).string());
    }

    // Empties log/ of what an editor wrote down before.
    void clearLog() {
        for (const auto& entry : fs::directory_iterator(log_)) fs::remove(entry.path());
    }

    // Starts a shell command as a terminal starts it (the stop signals at
    // their defaults, but those in `ignored`): its process, which the
    // command's "exec" makes the program's.
    pid_t start(const std::string& command, std::initializer_list<int> ignored = {}) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
            for (const int s : ignored) std::signal(s, SIG_IGN);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }

    // The status the process ends with, as a shell shows it: 128 plus the
    // signal's number for one that ended it.
    int finish(pid_t child) {
        int raw = 0;
        for (int tries = 0; tries < 6000; ++tries) {
            const pid_t done = ::waitpid(child, &raw, WNOHANG);
            if (done == child) return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            ::usleep(10000);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &raw, 0);
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    Outcome edit(const std::string& file, const std::string& editor, const std::string& setup = "",
                 const std::string& wrapper = "") {
        clearLog();
        Outcome outcome;
        outcome.status = finish(start(editCommand(file, editor, setup, wrapper)));
        outcome.err = ownMessages(readFile(log_ / "stderr"));
        return outcome;
    }

    // The messages without those that name folders left in /tmp by runs
    // on this machine that are not the test's (the edit looks there too).
    std::string ownMessages(const std::string& err) const {
        std::string own;
        std::size_t start = 0;
        while (start < err.size()) {
            const std::size_t end = std::min(err.find('\n', start), err.size() - 1);
            const std::string line = err.substr(start, end + 1 - start);
            const std::size_t at = line.find("plain copy is in '/tmp/tessolin-");
            const std::size_t left = line.find("left its plain copy in '/tmp/tessolin-");
            if ((at == std::string::npos && left == std::string::npos) ||
                line.find(run_.string()) != std::string::npos) {
                own += line;
            }
            start = end + 1;
        }
        return own;
    }

    // Runs `tessolin ARGS` in data/ with its private folders in run/.
    Outcome run(const std::string& args) {
        const std::string command = "cd " + shellQuoted(data_.string()) +
                                    " && exec env XDG_RUNTIME_DIR=" + shellQuoted(run_.string()) +
                                    " '" TESSOLIN_PATH "' " + args + " < /dev/null 2> " +
                                    shellQuoted((log_ / "stderr").string());
        Outcome outcome;
        outcome.status = finish(start(command));
        outcome.err = ownMessages(readFile(log_ / "stderr"));
        return outcome;
    }

    // Waits (20 s at most) until `file` is there.
    bool waitFor(const fs::path& file) {
        for (int tries = 0; tries < 2000; ++tries) {
            if (fs::exists(file)) return true;
            ::usleep(10000);
        }
        return false;
    }

    // The copy the editor was given, as it wrote it down.
    std::string copy() {
        std::string name = readFile(log_ / "copy");
        if (!name.empty()) name.pop_back();
        return name;
    }

    // The copy was where it belongs, as it belongs: in a folder of
    // tessolin's own in the runtime folder, the file's base name, mode
    // 0600 in a folder of mode 0700.
    void expectPrivateCopy(const std::string& baseName) {
        const fs::path name = copy();
        ASSERT_FALSE(name.empty()) << "the editor was not started";
        EXPECT_TRUE(fs::equivalent(name.parent_path().parent_path(), run_)) << name;
        EXPECT_TRUE(name.parent_path().filename().string().starts_with("tessolin-")) << name;
        EXPECT_EQ(name.filename(), baseName);
        EXPECT_EQ(readFile(log_ / "modes"), "600\n700\n");
    }

    fs::path run_;                  // the runtime folder, where private folders go
    fs::path data_;                 // where the program runs, and the files are
    fs::path bin_;                  // the editor doubles
    fs::path log_;                  // what they write down, and the program's streams
    std::string options_ = "-g 2";  // edit's, before the file
};

// What the file must be after the run: untouched, the edit, or another
// program's (the copy kept with the edit, or gone as the edit was none).
enum class After { untouched, edited, kept, theirs };

struct EditCase {
    const char* name;
    std::string body;  // what the editor double does
    int status;
    // The error stream; {COPY} is the copy's name, {EDITOR} the editor's.
    std::string err;
    After after;
    std::string plainAfter = kOneMore;  // what the file deciphers to, when edited or kept
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditCaseRun : public EditRun, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditCaseRun, TheFileIsTheEditOrUntouched) {
    const EditCase& c = GetParam();
    makeFile("items.dat");
    // Written long ago, so that a change within the clock's tick shows.
    fs::last_write_time(data_ / "items.dat",
                        fs::last_write_time(data_ / "items.dat") - std::chrono::hours(24));
    const Untouched before = untouchedOf(data_ / "items.dat");
    const std::string editor = editorDouble(c.body);
    const Outcome result = edit("items.dat", editor);
    expectPrivateCopy("items.dat");
    EXPECT_EQ(result.err, filled(c.err, {{"COPY", copy()}, {"EDITOR", editor}}));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(readFile(log_ / "stdout"), "");
    switch (c.after) {
    case After::untouched:
        expectUntouched(data_ / "items.dat", before);
        EXPECT_TRUE(fs::is_empty(run_)) << "the plain copy is left";
        break;
    case After::edited:
        EXPECT_EQ(plainOf("items.dat"), c.plainAfter);
        EXPECT_TRUE(fs::is_empty(run_)) << "the plain copy is left";
        break;
    case After::kept:
        EXPECT_EQ(readFile(copy()), c.plainAfter) << "the edit is not kept";
        EXPECT_NE(readFile(data_ / "items.dat"), before.bytes);
        break;
    case After::theirs:
        EXPECT_NE(readFile(data_ / "items.dat"), before.bytes);
        EXPECT_TRUE(fs::is_empty(run_)) << "the plain copy is left";
        break;
    }
    EXPECT_EQ(namesIn(data_), (std::set<std::string>{"items.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Editors, EditCaseRun,
    ::testing::Values(
        EditCase{"AppendsALine", "printf 'Brigade 4\\r\\n' >> \"$copy\"", 0, "", After::edited},
        // Returns at once, the copy unwritten: handed on to a window, say.
        EditCase{"ReturnsAtOnce", ":", 0, kAtOnce, After::untouched},
        EditCase{"TakesItsTimeAndDoesNothing", "sleep 1.2", 0,
                 "tessolin: 'items.dat' is unchanged\n", After::untouched},
        // Saved without a change, as a new file in the copy's place.
        EditCase{"SavesTheSameText", "cp \"$copy\" \"$copy.new\" && mv \"$copy.new\" \"$copy\"", 0,
                 "tessolin: 'items.dat' is unchanged\n", After::untouched},
        // The copy's line ends are the system's, LF: written again, or
        // turned to CR LF, they change nothing, as every line of the file
        // ends in CR LF.
        EditCase{"TurnsCrLfIntoLf", "sed -i 's/\\r$//' \"$copy\"", 0,
                 "tessolin: 'items.dat' is unchanged\n", After::untouched},
        EditCase{"TurnsLfIntoCrLf",
                 "grep -q \"$(printf '\\r')\" \"$copy\" || sed -i 's/$/\\r/' \"$copy\"", 0,
                 "tessolin: 'items.dat' is unchanged\n", After::untouched},
        EditCase{"TurnsCrLfIntoLfAndAddsALine",
                 "sed -i 's/\\r$//' \"$copy\" && printf 'Brigade 4\\n' >> \"$copy\"", 0, "",
                 After::edited},
        EditCase{"ChangesALine", "sed -i 's/Brigade 2/Brigade 12/' \"$copy\"", 0, "", After::edited,
                 "Brigade 1\r\nBrigade 12\r\nBrigade 3\r\n"},
        // Written where it is at once, its size as it was: seen all the same.
        EditCase{"ChangesALineInPlaceAtOnce",
                 "printf 9 | dd of=\"$copy\" bs=1 seek=8 conv=notrunc status=none", 0, "",
                 After::edited, "Brigade 9\r\nBrigade 2\r\nBrigade 3\r\n"},
        EditCase{"EmptiesTheCopy", ": > \"$copy\"", 0, "", After::edited, ""},
        // A failing editor's changes are not taken.
        EditCase{"ExitsThree", "printf 'Brigade 4\\r\\n' >> \"$copy\"; exit 3", 1,
                 "tessolin: the editor '{EDITOR}' ended with status 3; 'items.dat' is left as "
                 "it was\n",
                 After::untouched},
        EditCase{"IsKilled", "printf 'Brigade 4\\r\\n' >> \"$copy\"; kill -KILL $$", 1,
                 "tessolin: the editor '{EDITOR}' was ended by signal 9; 'items.dat' is left as "
                 "it was\n",
                 After::untouched},
        EditCase{"RemovesTheCopy", "rm \"$copy\"", 1,
                 "tessolin: the editor left no file '{COPY}'; 'items.dat' is left as it was\n",
                 After::untouched},
        // Another program puts a new file in place meanwhile: the edit is
        // not put over it, and is kept where the message says.
        EditCase{"TheFileIsReplacedMeanwhile",
                 "printf 'Theirs\\r\\n' | '" TESSOLIN_PATH
                 "' -e -g 2 - items.dat && printf 'Brigade 4\\r\\n' >> \"$copy\"",
                 1,
                 "tessolin: 'items.dat' was changed by another program during the edit; the edit "
                 "is kept in '{COPY}'\n",
                 After::kept, kCopy + "Brigade 4\r\n"},
        // ... or writes it where it is, its size as it was.
        EditCase{"TheFileIsWrittenInPlaceMeanwhile",
                 "printf Z | dd of=items.dat bs=1 seek=3 conv=notrunc status=none && printf "
                 "'Brigade 4\\r\\n' >> \"$copy\"",
                 1,
                 "tessolin: 'items.dat' was changed by another program during the edit; the edit "
                 "is kept in '{COPY}'\n",
                 After::kept, kCopy + "Brigade 4\r\n"},
        // With the copy not written, nothing is lost. The editor takes its
        // time, so that a slow run of the other program cannot make the
        // verdict on how soon it returned.
        EditCase{"TheFileIsReplacedMeanwhileAndTheCopyIsNotWritten",
                 "printf 'Theirs\\r\\n' | '" TESSOLIN_PATH "' -e -g 2 - items.dat; sleep 1.2", 0,
                 "tessolin: 'items.dat' is unchanged\n", After::theirs}),
    [](const auto& test) { return std::string(test.param.name); });

// The file another program put in place is left as it was, and the next
// edit names the folder that holds the edit that was kept: the file's full
// name, when and why, and the command that puts it back, which does so
// once the user says --force, as the file changed since the edit began.
TEST_F(EditRun, AnEditKeptIsNamedByTheNextEditAndPutBack) {
    makeFile("items.dat");
    const Outcome first =
        edit("items.dat", editorDouble("printf 'Theirs\\r\\n' | '" TESSOLIN_PATH
                                       "' -e -g 2 - items.dat && echo more >> \"$copy\""));
    ASSERT_EQ(first.status, 1) << first.err;
    const fs::path kept = copy();
    const std::string folder = kept.parent_path().string();
    EXPECT_EQ(plainOf("items.dat"), "Theirs\r\n");
    const Outcome next = edit("items.dat", editorDouble(":"));
    EXPECT_EQ(timesAsWords(next.err),
              "tessolin: the edit of '" + (data_ / "items.dat").string() +
                  "' begun TIME was kept TIME ('items.dat' was changed by another program during "
                  "the edit); its plain copy is in '" +
                  folder + "' (tessolin edit --resume '" + folder + "' puts it back)\n" + kAtOnce);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(readFile(kept), kCopy + "more\n");

    Outcome resumed = run("edit --resume " + shellQuoted(folder));
    EXPECT_EQ(resumed.err, "tessolin: '" + (data_ / "items.dat").string() +
                               "' was changed since the edit began; the edit is kept in '" +
                               kept.string() + "' (tessolin edit --resume --force '" + folder +
                               "' puts it in place all the same)\n");
    EXPECT_EQ(resumed.status, 1);
    EXPECT_EQ(plainOf("items.dat"), "Theirs\r\n");
    EXPECT_EQ(readFile(kept), kCopy + "more\n");
    resumed = run("edit --resume --force");
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(plainOf("items.dat"), kPlain + "more\r\n");
    EXPECT_TRUE(fs::is_empty(run_));
    resumed = run("edit --resume");
    EXPECT_EQ(resumed.err, "tessolin: no edit was left to put back\n");
    EXPECT_EQ(resumed.status, 1);
}

// A left folder's name, which others may have chosen, is printed with its
// control characters escaped as the shell writes them: a terminal reads
// none of them as its own.
TEST_F(EditRun, ALeftFoldersNameIsPrintedEscaped) {
    makeFile("items.dat");
    ASSERT_EQ(edit("items.dat", editorDouble("printf 'Theirs\\r\\n' | '" TESSOLIN_PATH
                                             "' -e -g 2 - items.dat && echo more >> \"$copy\""))
                  .status,
              1);
    const fs::path kept = fs::path(copy()).parent_path();
    fs::rename(kept, run_ / "tessolin-\033[2J\n\x7f");
    const Outcome next = edit("items.dat", editorDouble(":"));
    const std::string shown = "'" + run_.string() + "/tessolin-'$'\\033''[2J'$'\\n\\177'";
    EXPECT_NE(next.err.find("its plain copy is in " + shown + " (tessolin edit --resume " + shown +
                            " puts it back)\n"),
              std::string::npos)
        << next.err;
    for (const char raw : {'\033', '\x7f'}) EXPECT_EQ(next.err.find(raw), std::string::npos);
}

// A file named as a file of the session's own (the lock file of older
// versions, the record) is edited as any other: the lock is the folder's
// own, and no name of the session's takes the copy's place.
TEST_F(EditRun, AFileNamedAsTheSessionsOwnFilesIsEdited) {
    for (const std::string name : {".session", ".tessolin-session"}) {
        makeFile(name);
        const Outcome result = edit(name, editorDouble("printf 'Brigade 4\\n' >> \"$copy\""));
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(plainOf(name), kOneMore) << name;
    }
}

TEST_F(EditRun, TheEditorsOwnArgumentsComeFirstAndTheCopyLast) {
    makeFile("items.dat");
    const std::string editor = shellQuoted(editorDouble(":")) + " --flag 'two words'";
    const Outcome result = edit("items.dat", editor);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(log_ / "args"), "3\n--flag\ntwo words\n" + copy() + "\n");
}

// The shell says why it could not start the editor, and so does tessolin.
TEST_F(EditRun, AMissingEditorLeavesTheFileAsItWas) {
    makeFile("items.dat");
    const Untouched before = untouchedOf(data_ / "items.dat");
    const std::string editor = (bin_ / "no-such-editor").string();
    const Outcome result = edit("items.dat", editor);
    EXPECT_EQ(result.err, editor + ": 1: exec: " + editor + ": not found\ntessolin: the editor '" +
                              editor + "' ended with status 127; 'items.dat' is left as it was\n");
    EXPECT_EQ(result.status, 1);
    expectUntouched(data_ / "items.dat", before);
    EXPECT_TRUE(fs::is_empty(run_));
}

// A file that is not there yet opens as an empty copy, and is made only
// when something was saved.
TEST_F(EditRun, ANewFileIsMadeOnlyWhenSomethingWasSaved) {
    Outcome result =
        edit("new.dat",
             editorDouble(
                 "if test -s \"$copy\"; then echo the copy is not empty >&2; fi; sleep 1.2"));
    EXPECT_EQ(result.err, "tessolin: nothing was saved, so 'new.dat' is not made\n");
    EXPECT_EQ(result.status, 0);
    expectPrivateCopy("new.dat");
    EXPECT_TRUE(fs::is_empty(data_));
    EXPECT_TRUE(fs::is_empty(run_));

    result = edit("new.dat", editorDouble("printf 'Brigade 1\\n' > \"$copy\""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(plainOf("new.dat"), "Brigade 1\r\n");
    EXPECT_TRUE(fs::is_empty(run_));
}

// Names outside ASCII and names a shell would read: the copy has the name,
// and no shell reads it (nothing is run, no "x" is made).
TEST_F(EditRun, NamesAreTheCopysAndNoShellReadsThem) {
    for (const std::string name :
         {"donn\u00e9es \u00e9 \u65e5\u672c.dat", "it's $(touch x) ; & y.dat", "-g 3 `touch x`",
          // The names of the lock and of the record that a session once kept
          // beside the copy.
          ".session", ".tessolin-session"}) {
        makeFile(name);
        const Outcome result = edit(name, editorDouble("printf 'Brigade 4\\r\\n' >> \"$copy\""));
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.status, 0) << name;
        // The record's name is the session's: the copy of a file of that
        // name is named apart.
        expectPrivateCopy(name == ".tessolin-session" ? "plain-" + name : name);
        EXPECT_EQ(plainOf(name), kOneMore) << name;
        EXPECT_EQ(namesIn(data_), (std::set<std::string>{name})) << "something was run";
        fs::remove(data_ / name);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

// What the file layer keeps of every output holds for the edit too: a link
// stays a link to the file that takes the edit, every hard link sees it,
// and the mode stays.
TEST_F(EditRun, LinksAndModeAreKept) {
    makeFile("items.dat");
    fs::permissions(data_ / "items.dat", fs::perms(0640));
    fs::create_symlink("items.dat", data_ / "link.dat");
    fs::create_hard_link(data_ / "items.dat", data_ / "hard.dat");
    const std::string editor = editorDouble("printf 'Brigade 4\\r\\n' >> \"$copy\"");
    Outcome result = edit("link.dat", editor);
    EXPECT_EQ(result.status, 0) << result.err;
    expectPrivateCopy("link.dat");
    EXPECT_TRUE(fs::is_symlink(data_ / "link.dat"));
    EXPECT_EQ(plainOf("items.dat"), kOneMore);
    EXPECT_EQ(plainOf("hard.dat"), kOneMore);
    EXPECT_EQ(fs::status(data_ / "items.dat").permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_empty(run_));
}

// What cannot be both read and written is refused before any editor opens,
// in the options' own words.
struct RefusalCase {
    const char* name;
    std::string file;
    std::string err;
    bool asAnotherUser = false;  // files and folders that user's, modes binding
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalRun : public EditRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalRun, BeforeTheEditorOpens) {
    const RefusalCase& c = GetParam();
    const auto user = test_support::unprivilegedUser();
    if (c.asAnotherUser && (!user || user->isCaller))
        GTEST_SKIP() << "needs root to be another user";
    makeFile("items.dat");
    makeFile("read-only.dat");
    makeFile("unreadable.dat");
    fs::create_directory(data_ / "folder");
    fs::create_directory(data_ / "locked");
    ASSERT_EQ(::mkfifo((data_ / "fifo.dat").c_str(), 0644), 0);
    fs::permissions(data_ / "read-only.dat", fs::perms(0444));
    fs::permissions(data_ / "unreadable.dat", fs::perms(0200));
    std::string wrapper;
    if (c.asAnotherUser) {
        for (const char* name : {"read-only.dat", "unreadable.dat", "locked", "."}) {
            ASSERT_EQ(::chown((data_ / name).c_str(), user->uid, user->gid), 0);
        }
        fs::permissions(data_ / "locked", fs::perms(0555));
        wrapper = test_support::startingAsInShell(*user);
    }
    const std::set<std::string> names = namesIn(data_);
    const Outcome result = edit(c.file, editorDouble(":"), "", wrapper);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(log_ / "args")) << "the editor was started";
    EXPECT_EQ(namesIn(data_), names);
    EXPECT_TRUE(fs::is_empty(run_));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusalRun,
    ::testing::Values(
        RefusalCase{"AFolder", "folder", "tessolin: cannot read 'folder': Is a directory\n"},
        RefusalCase{"AFifo", "fifo.dat", "tessolin: cannot read 'fifo.dat': Not a regular file\n"},
        RefusalCase{"ADevice", "/dev/null",
                    "tessolin: cannot read '/dev/null': Not a regular file\n"},
        RefusalCase{"InAMissingFolder", "no/such/items.dat",
                    "tessolin: cannot open 'no/such/items.dat': No such file or directory\n"},
        RefusalCase{"ReadOnly", "read-only.dat",
                    "tessolin: cannot open 'read-only.dat': Permission denied\n", true},
        RefusalCase{"Unreadable", "unreadable.dat",
                    "tessolin: cannot open 'unreadable.dat': Permission denied\n", true},
        RefusalCase{"NewInAFolderThatTakesNoFile", "locked/new.dat",
                    "tessolin: cannot open 'locked/new.dat': Permission denied\n", true}),
    [](const auto& test) { return std::string(test.param.name); });

// A file the user may write, in a folder that takes no new file, takes the
// edit in place.
TEST_F(EditRun, AWritableFileInAFolderThatTakesNoFileIsEditedInPlace) {
    const auto user = test_support::unprivilegedUser();
    if (!user || user->isCaller) GTEST_SKIP() << "needs root to be another user";
    makeFile("items.dat");
    ASSERT_EQ(::chown((data_ / "items.dat").c_str(), user->uid, user->gid), 0);
    fs::permissions(data_, fs::perms(0555));
    const Outcome result = edit("items.dat", editorDouble("printf 'Brigade 4\\r\\n' >> \"$copy\""),
                                "", test_support::startingAsInShell(*user));
    fs::permissions(data_, fs::perms(0755));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(plainOf("items.dat"), kOneMore);
    EXPECT_TRUE(fs::is_empty(run_));
}

// An edit that cannot be put in place is kept, and named: a full disk (a
// file size limit the editor does not have), a folder made read-only
// meanwhile.
TEST_F(EditRun, AnEditThatCannotBePutInPlaceIsKept) {
    makeFile("items.dat");
    const Untouched before = untouchedOf(data_ / "items.dat");
    const std::string grow =
        "ulimit -S -f unlimited; i=0; while [ $i -lt 400 ]; do "
        "printf 'Brigade %s, a line long enough to fill the disk\\r\\n' $i; "
        "i=$((i + 1)); done >> \"$copy\"";
    Outcome result = edit("items.dat", editorDouble(grow), "trap '' XFSZ; ulimit -S -f 8;");
    EXPECT_EQ(result.err,
              "tessolin: cannot write 'items.dat': File too large\n"
              "tessolin: the edit is kept in '" +
                  copy() + "'\n");
    EXPECT_EQ(result.status, 1);
    expectUntouched(data_ / "items.dat", before);
    EXPECT_GT(fs::file_size(copy()), std::uintmax_t{8} << 10);

    const auto user = test_support::unprivilegedUser();
    if (!user || user->isCaller) GTEST_SKIP() << "needs root to be another user";
    fs::remove_all(run_);
    fs::create_directory(run_);
    fs::permissions(run_, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(data_ / "theirs");
    ASSERT_EQ(::chown((data_ / "theirs").c_str(), user->uid, user->gid), 0);
    result = edit("theirs/new.dat", editorDouble("chmod 555 theirs; echo Brigade > \"$copy\""), "",
                  test_support::startingAsInShell(*user));
    fs::permissions(data_ / "theirs", fs::perms(0755));
    EXPECT_EQ(result.err,
              "tessolin: cannot open 'theirs/new.dat': Permission denied\n"
              "tessolin: the edit is kept in '" +
                  copy() + "'\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_empty(data_ / "theirs"));
    EXPECT_EQ(readFile(copy()), "Brigade\n");
}

// A signal that would end tessolin, while the editor runs, ends the
// session: the editor's whole job is ended (at once when it ignores the
// signal, after a while), the file is untouched, and the run ends by the
// signal. What the editor saved is kept and named, and the next edit names
// it too; a copy the editor did not write goes with its folder.
struct SignalCase {
    int signal;
    bool editorIgnoresIt = false;
    bool editorSaves = true;
    // The editor as a shell command of several, whose shell waits for the
    // editor double rather than becoming it.
    bool shellCommand = false;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << sigabbrev_np(c.signal); }

class EditSignalRun : public EditRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EditSignalRun, EndsTheSessionKeepsWhatWasSavedAndLeavesTheFile) {
    const SignalCase c = GetParam();
    makeFile("items.dat");
    const Untouched before = untouchedOf(data_ / "items.dat");
    // The double and a program it started, each in the editor's job.
    const std::string body = std::string(c.editorIgnoresIt ? "trap '' TERM HUP; " : "") +
                             (c.editorSaves ? "printf 'Brigade 4\\r\\n' >> \"$copy\"; " : "") +
                             "sleep 300 & echo $! > \"$log/child\"; touch \"$log/ready\"; "
                             "while :; do sleep 1; done";
    const std::string editor = editorDouble(body);
    const pid_t program =
        start(editCommand("items.dat", c.shellCommand ? "echo opening; " + editor : editor));
    ASSERT_TRUE(waitFor(log_ / "ready")) << readFile(log_ / "stderr");
    const pid_t editorPid = std::stoi(readFile(log_ / "pid"));
    const pid_t child = std::stoi(readFile(log_ / "child"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program, c.signal), 0);
    EXPECT_EQ(finish(program), 128 + c.signal);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    expectUntouched(data_ / "items.dat", before);
    EXPECT_NE(::kill(editorPid, 0), 0) << "the editor still runs";
    EXPECT_NE(::kill(child, 0), 0) << "what the editor started still runs";
    if (!c.editorSaves) {
        EXPECT_EQ(readFile(log_ / "stderr"), "");
        EXPECT_TRUE(fs::is_empty(run_)) << "the plain copy is left";
        return;
    }
    EXPECT_EQ(readFile(log_ / "stderr"),
              "tessolin: tessolin was ended by signal " + std::to_string(c.signal) +
                  " while the editor ran; the edit is kept in '" + copy() + "'\n");
    EXPECT_EQ(readFile(copy()), kCopy + "Brigade 4\r\n");
    const std::string folder = fs::path(copy()).parent_path().string();
    const Outcome next = edit("items.dat", editorDouble(":"));
    EXPECT_EQ(timesAsWords(next.err),
              "tessolin: the edit of '" + (data_ / "items.dat").string() +
                  "' begun TIME was kept TIME (tessolin was ended by signal " +
                  std::to_string(c.signal) + " while the editor ran); its plain copy is in '" +
                  folder + "' (tessolin edit --resume '" + folder + "' puts it back)\n" + kAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EditSignalRun,
    ::testing::Values(SignalCase{SIGTERM}, SignalCase{SIGHUP}, SignalCase{SIGPIPE},
                      SignalCase{SIGUSR1}, SignalCase{SIGALRM}, SignalCase{SIGRTMIN + 1},
                      SignalCase{SIGTERM, true}, SignalCase{SIGTERM, false, false},
                      SignalCase{SIGTERM, false, true, true}, SignalCase{SIGHUP, true, true, true}),
    [](const auto& test) {
        const SignalCase& c = test.param;
        return std::string(c.signal == SIGRTMIN + 1 ? "RTMIN1" : sigabbrev_np(c.signal)) +
               (c.editorIgnoresIt ? "IgnoredByTheEditor" : "") +
               (c.editorSaves ? "" : "NothingSaved") + (c.shellCommand ? "ShellCommand" : "");
    });

// Ctrl-C and Ctrl-\ are the editor's while it runs: tessolin goes on, and
// the editor gets them at their defaults, unless tessolin was started with
// them ignored (a job started with &), as it then starts the editor.
class InterruptRun : public EditRun, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptRun, AreTheEditorsWhileItRuns) {
    const bool startedIgnoring = GetParam();
    makeFile("items.dat");
    const std::string body =
        "touch \"$log/ready\"; while [ ! -e \"$log/go\" ]; do sleep 0.05; done;"
        " printf 'Brigade 4\\r\\n' >> \"$copy\"";
    const pid_t program =
        startedIgnoring ? start(editCommand("items.dat", editorDouble(body)), {SIGINT, SIGQUIT})
                        : start(editCommand("items.dat", editorDouble(body)));
    ASSERT_TRUE(waitFor(log_ / "ready")) << readFile(log_ / "stderr");
    ASSERT_EQ(::kill(program, SIGINT), 0);
    ASSERT_EQ(::kill(program, SIGQUIT), 0);
    writeFile(log_ / "go", "");
    EXPECT_EQ(finish(program), 0);
    EXPECT_EQ(readFile(log_ / "stderr"), "");
    EXPECT_EQ(plainOf("items.dat"), kOneMore);
    // SigIgn's mask, SIGINT (2) and SIGQUIT (3) as bits 1 and 2.
    const unsigned long ignored = std::stoul(readFile(log_ / "ignored"), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGINT - 1)) & 1, startedIgnoring ? 1u : 0u);
    EXPECT_EQ((ignored >> (SIGQUIT - 1)) & 1, startedIgnoring ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Starts, InterruptRun, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "WithThemIgnored" : "AsOnATerminal");
});

// A session killed outright (kill -9) leaves its folder, which its editor
// goes on using; the folder is named only once that editor has ended, by
// the next edit (the file's name and the folder), and never the folder of
// a session that still runs; --resume puts the edit back.
TEST_F(EditRun, AKilledSessionsFolderIsNamedOnceItsEditorEndsAndPutBack) {
    makeFile("items.dat");
    makeFile("other.dat");
    const auto waits = [](const std::string& tag) {
        return "printf 'Brigade 4\\n' >> \"$copy\"; touch \"$log/ready" + tag +
               "\"; while [ ! -e \"$log/go" + tag + "\" ]; do sleep 0.05; done";
    };
    pid_t program = start(editCommand("items.dat", editorDouble(waits("1"), "ed1"), "", "", "1"));
    ASSERT_TRUE(waitFor(log_ / "ready1"));
    const fs::path killedFolder = fs::path(copy()).parent_path();
    const pid_t orphan = std::stoi(readFile(log_ / "pid"));
    ::kill(program, SIGKILL);
    EXPECT_EQ(finish(program), 128 + SIGKILL);
    // Its editor, left running, still holds the folder.
    Outcome other = edit("other.dat", editorDouble(":", "ed0"));
    EXPECT_EQ(other.err, kAtOnce);
    writeFile(log_ / "go1", "");
    for (int tries = 0; tries < 2000 && ::kill(orphan, 0) == 0; ++tries) ::usleep(10000);

    program = start(editCommand("items.dat", editorDouble(waits("2"), "ed2"), "", "", "2"));
    ASSERT_TRUE(waitFor(log_ / "ready2"));
    const fs::path liveFolder = fs::path(copy()).parent_path();
    const std::string said = "tessolin: the edit of '" + (data_ / "items.dat").string() +
                             "' begun TIME did not end; its plain copy is in '" +
                             killedFolder.string() + "' (tessolin edit --resume '" +
                             killedFolder.string() + "' puts it back)\n";
    EXPECT_EQ(timesAsWords(ownMessages(readFile(log_ / "stderr2"))), said);

    other = edit("other.dat", editorDouble(":", "ed3"));
    EXPECT_EQ(timesAsWords(other.err), said + kAtOnce);
    EXPECT_TRUE(fs::exists(liveFolder));
    writeFile(log_ / "go2", "");
    EXPECT_EQ(finish(program), 0);
    EXPECT_FALSE(fs::exists(liveFolder));
    EXPECT_EQ(readFile(killedFolder / "items.dat"), kCopy + "Brigade 4\n");
    EXPECT_EQ(plainOf("items.dat"), kOneMore);

    // Put back over the file changed since that edit began: refused, and
    // kept; with --force, in place.
    Outcome resumed = run("edit --resume");
    EXPECT_EQ(resumed.status, 1);
    EXPECT_TRUE(fs::exists(killedFolder / "items.dat")) << resumed.err;
    resumed = run("edit --resume --force " + shellQuoted(killedFolder.string()));
    EXPECT_EQ(resumed.err, "tessolin: '" + (data_ / "items.dat").string() + "' is unchanged\n");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_FALSE(fs::exists(killedFolder));
}

// After kill -9, the file as it was when the edit began: --resume puts the
// edit back once the orphaned editor has ended, and a second --resume finds
// nothing left.
TEST_F(EditRun, ResumePutsBackTheEditOfASessionKilled) {
    makeFile("items.dat");
    const pid_t program =
        start(editCommand("items.dat",
                          editorDouble("printf 'Brigade 4\\n' >> \"$copy\"; touch \"$log/ready\"; "
                                       "exec sleep 300")));
    ASSERT_TRUE(waitFor(log_ / "ready"));
    const pid_t orphan = std::stoi(readFile(log_ / "pid"));
    const fs::path folder = fs::path(copy()).parent_path();
    ::kill(program, SIGKILL);
    EXPECT_EQ(finish(program), 128 + SIGKILL);
    Outcome resumed = run("edit --resume " + shellQuoted(folder.string()));
    EXPECT_EQ(resumed.err, "tessolin: cannot put back the edit in '" + folder.string() +
                               "': Its session or its editor still runs\n");
    EXPECT_EQ(resumed.status, 1);
    ::kill(orphan, SIGKILL);
    for (int tries = 0; tries < 2000 && ::kill(orphan, 0) == 0; ++tries) ::usleep(10000);
    resumed = run("edit --resume");
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(plainOf("items.dat"), kOneMore);
    EXPECT_TRUE(fs::is_empty(run_));
    resumed = run("edit --resume");
    EXPECT_EQ(resumed.err, "tessolin: no edit was left to put back\n");
    EXPECT_EQ(resumed.status, 1);
}

// A second edit of the same file, by any of its names, is warned of; both
// go on, the first to save puts its edit in place and the other's is kept.
TEST_F(EditRun, ASecondEditOfTheSameFileIsWarnedOf) {
    makeFile("items.dat");
    fs::create_symlink("items.dat", data_ / "link.dat");
    const pid_t first = start(editCommand(
        "items.dat",
        editorDouble("touch \"$log/ready1\"; while [ ! -e \"$log/go1\" ]; do sleep 0.05; done; "
                     "printf 'First\\n' >> \"$copy\"",
                     "ed1"),
        "", "", "1"));
    ASSERT_TRUE(waitFor(log_ / "ready1"));
    // Started as edit() starts it, its log beside the first's.
    const int secondStatus =
        finish(start(editCommand("link.dat", editorDouble("printf 'Second\\n' >> \"$copy\"", "ed2"),
                                 "", "", "2")));
    EXPECT_EQ(timesAsWords(ownMessages(readFile(log_ / "stderr2"))),
              "tessolin: 'link.dat' is being edited in another session too, since TIME; the "
              "first to save puts its edit in place, and the other's edit is kept\n");
    EXPECT_EQ(secondStatus, 0);
    writeFile(log_ / "go1", "");
    EXPECT_EQ(finish(first), 1);
    EXPECT_TRUE(ownMessages(readFile(log_ / "stderr1"))
                    .starts_with("tessolin: 'items.dat' was changed by another program during the "
                                 "edit; the edit is kept"))
        << readFile(log_ / "stderr1");
    EXPECT_EQ(plainOf("items.dat"), kPlain + "Second\r\n");
}

// An editor that returns at once and writes the copy later (one that hands
// the file to a window of its own): told so, the file as it was, and
// nothing plain left, neither then nor after its late write.
TEST_F(EditRun, AnEditorThatReturnsAtOnceLeavesNothingPlain) {
    makeFile("items.dat");
    const Untouched before = untouchedOf(data_ / "items.dat");
    const std::string late =
        "(sleep 1.5; printf 'Brigade 4\\n' >> \"$copy\"; touch \"$log/wrote\") "
        "> /dev/null 2>&1 &";
    const Outcome result = edit("items.dat", editorDouble(late));
    EXPECT_EQ(result.err, kAtOnce);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_empty(run_));
    ASSERT_TRUE(waitFor(log_ / "wrote"));
    expectUntouched(data_ / "items.dat", before);
    EXPECT_TRUE(fs::is_empty(run_)) << "the late write left a plain copy";
    EXPECT_EQ(namesIn(data_), (std::set<std::string>{"items.dat"}));
}

// The editor chosen: EDITOR without a terminal (VISUAL is for one), else
// Debian's editor where PATH has it, else vi. The doubles use nothing but
// the shell, as PATH holds no more than them.
struct ChoiceCase {
    const char* name;
    std::string variables;  // for env
    std::vector<std::string> onPath;
    std::string chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class EditorChoiceRun : public EditRun, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(EditorChoiceRun, EditorThenDebiansThenVi) {
    const ChoiceCase& c = GetParam();
    makeFile("items.dat");
    fs::create_directory(dir_ / "path");
    for (const std::string& name : {std::string("visual"), std::string("editor-variable"),
                                    std::string("editor"), std::string("vi")}) {
        const bool onPath = std::find(c.onPath.begin(), c.onPath.end(), name) != c.onPath.end();
        const fs::path double_ = (onPath ? dir_ / "path" : bin_) / name;
        writeFile(double_, "#!/bin/sh\necho " + name + " > " +
                               shellQuoted((log_ / "chosen").string()) + "\n");
        fs::permissions(double_, fs::perms(0755));
    }
    const std::string command =
        "cd " + shellQuoted(data_.string()) +
        " && exec env -u VISUAL -u EDITOR PATH=" + shellQuoted((dir_ / "path").string()) +
        " XDG_RUNTIME_DIR=" + shellQuoted(run_.string()) + " " +
        filled(c.variables, {{"BIN", bin_.string()}}) +
        " '" TESSOLIN_PATH "' edit -g 2 items.dat < /dev/null 2> " +
        shellQuoted((log_ / "stderr").string());
    EXPECT_EQ(finish(start(command)), 0) << readFile(log_ / "stderr");
    EXPECT_EQ(readFile(log_ / "chosen"), c.chosen + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EditorChoiceRun,
    ::testing::Values(ChoiceCase{"EditorAndNoTerminalForVisual",
                                 "VISUAL={BIN}/visual EDITOR={BIN}/editor-variable",
                                 {"editor", "vi"},
                                 "editor-variable"},
                      ChoiceCase{"DebiansEditor", "", {"editor", "vi"}, "editor"},
                      ChoiceCase{"BlankEditorIsNone", "EDITOR=' '", {"editor", "vi"}, "editor"},
                      ChoiceCase{"Vi", "", {"vi"}, "vi"}),
    [](const auto& test) { return std::string(test.param.name); });

// Which game the file is enciphered for: found without -g or with auto,
// checked with -g GAME. Files of lines that are long enough to tell, as
// the options' identification needs them.
using test_support::kNotes;

// What units.dat is made of: kNotes plain or enciphered for a game, lines
// of 95 characters (the same plain and for Quendric), one short line,
// random bytes, or no file at all.
enum class Content { plain, quendric, morvale2, jessamar, wide, oneShortLine, randomBytes, none };

class GameRun : public EditRun {
protected:
    void makeUnits(Content content) {
        std::string flat = kNotes;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        std::string wide;
        for (std::size_t at = 0; at + 95 <= flat.size(); at += 95) {
            wide += flat.substr(at, 95) + "\n";
        }
        std::string random(3000, '\0');
        std::mt19937 numbers(7);
        for (char& c : random) c = static_cast<char>(numbers());
        switch (content) {
        case Content::plain:
            return writeFile(data_ / "units.dat", kNotes);
        case Content::quendric:
            return makeFile("units.dat", kNotes, 1);
        case Content::morvale2:
            return makeFile("units.dat", kNotes, 2);
        case Content::jessamar:
            return makeFile("units.dat", kNotes, 3);
        case Content::wide:
            return makeFile("units.dat", wide, 1);
        case Content::oneShortLine:
            return makeFile("units.dat", "Harlow 120 85\n", 2);
        case Content::randomBytes:
            return writeFile(data_ / "units.dat", random);
        case Content::none:
            return;
        }
    }
};

// The editor opens on the file deciphered for the game found, or given,
// and the edit goes back for that game.
struct GameCase {
    const char* name;
    Content content;
    std::string options;
    int game;  // the one the copy is deciphered for
};

void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

class EditorOpensRun : public GameRun, public ::testing::WithParamInterface<GameCase> {};

TEST_P(EditorOpensRun, OnTheFileDecipheredForTheGame) {
    const GameCase& c = GetParam();
    makeUnits(c.content);
    const std::string seen = plainOf("units.dat", c.game);
    options_ = c.options;
    const Outcome result =
        edit("units.dat",
             editorDouble("cp \"$copy\" \"$log/seen\"; echo 'Brigade 4' >> \"$copy\""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(readFile(log_ / "seen") == lineFeeds(seen))
        << "the copy is not deciphered for game " << c.game << ", its lines ending in LF";
    EXPECT_TRUE(plainOf("units.dat", c.game) == seen + "Brigade 4\r\n");
    EXPECT_TRUE(fs::is_empty(run_)) << "the plain copy is left";
}

INSTANTIATE_TEST_SUITE_P(
    Games, EditorOpensRun,
    ::testing::Values(GameCase{"FoundForQuendric", Content::quendric, "", 1},
                      GameCase{"FoundForMorvaleII", Content::morvale2, "-g auto", 2},
                      GameCase{"FoundForJessamar", Content::jessamar, "--game=AUTO", 3},
                      GameCase{"TheGameItLooksEncipheredFor", Content::jessamar, "-g 3", 3},
                      // Not recognised: never refused when the game is given.
                      GameCase{"UndecidedWithAGame", Content::wide, "-g 1", 1},
                      // --force: no check.
                      GameCase{"ForcedToAnotherGame", Content::jessamar, "-g 2 --force", 2},
                      GameCase{"ForcedPlainText", Content::plain, "--force -g quendric", 1}),
    [](const auto& test) { return std::string(test.param.name); });

// Refused before any editor opens, in the options' words but for what edit
// does ("edits it"): status 1, the file untouched, no private folder left.
struct GameRefusalCase {
    const char* name;
    Content content;
    std::string options;
    std::string why;  // after "tessolin: 'units.dat'"
};

void PrintTo(const GameRefusalCase& c, std::ostream* os) { *os << c.name; }

class GameRefusalRun : public GameRun, public ::testing::WithParamInterface<GameRefusalCase> {};

TEST_P(GameRefusalRun, BeforeTheEditorOpens) {
    const GameRefusalCase& c = GetParam();
    makeUnits(c.content);
    const bool exists = c.content != Content::none;
    const Untouched before = exists ? untouchedOf(data_ / "units.dat") : Untouched{};
    options_ = c.options;
    const Outcome result = edit("units.dat", editorDouble(":"));
    EXPECT_EQ(result.err, "tessolin: 'units.dat'" + c.why + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(log_ / "args")) << "the editor was started";
    if (exists) {
        expectUntouched(data_ / "units.dat", before);
        EXPECT_EQ(namesIn(data_), (std::set<std::string>{"units.dat"}));
    } else {
        EXPECT_TRUE(fs::is_empty(data_));
    }
    EXPECT_TRUE(fs::is_empty(run_)) << "a private folder is left";
}

INSTANTIATE_TEST_SUITE_P(
    Files, GameRefusalRun,
    ::testing::Values(
        GameRefusalCase{"PlainText", Content::plain, "",
                        " looks like plain text, not enciphered (-g GAME --force edits it "
                        "anyway)"},
        GameRefusalCase{"TooShort", Content::oneShortLine, "-g auto",
                        " is too short to tell which game it is enciphered for (-g GAME "
                        "edits it)"},
        GameRefusalCase{"Undecided", Content::wide, "",
                        " could be plain text or enciphered for Quendric (-g GAME edits it)"},
        GameRefusalCase{"NotText", Content::randomBytes, "--game=auto",
                        " does not look like text (-g GAME edits it)"},
        GameRefusalCase{"NewFile", Content::none, "",
                        " is not there yet, so there is nothing to tell its game by (-g GAME "
                        "makes it)"},
        // The guard, with a game given.
        GameRefusalCase{"AnotherGame", Content::jessamar, "-g 2",
                        " looks enciphered for Jessamar, not for Morvale II (--force edits it "
                        "anyway)"},
        GameRefusalCase{"PlainTextForAGame", Content::plain, "--game=Morvale2",
                        " looks like plain text, not enciphered for Morvale II (--force "
                        "edits it anyway)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
