// Runs the built tessolin as a user does, in a folder of its own: answers
// piped to its standard input, or the same told by options. The tables run
// both ways, and must give the same bytes.
#include "cipher_pass.h"
#include "file_change.h"
#include "generated_tables.h"
#include "identify.h"
#include "line_cipher.h"
#include "output_kinds.h"
#include "reference.h"
#include "pass_in_memory.h"
#include "test_support.h"
#ifdef HOLD_CALL_LIBRARY
#include "held_call.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using output_kinds::kOld;
using test_support::namesIn;
using test_support::readFile;
using test_support::shellQuoted;
using test_support::writeFile;

// A run's exit status (-1 when a signal ended it), which a failed check
// prints with the run's standard error, so that an unexpected status comes
// with what the program said.
struct ExitStatus {
    int code = -1;
    std::string err;
    friend bool operator==(const ExitStatus& status, int code) { return status.code == code; }
};

void PrintTo(const ExitStatus& status, std::ostream* os) {
    *os << status.code << " (standard error: " << ::testing::PrintToString(status.err) << ")";
}

struct Outcome {
    std::string out;
    std::string err;
    ExitStatus status;
};

const std::string kBanner =
    "\n"
    "THIS IS THE SKARNVELD DATA FILE ENCRYPTION PROGRAM\n"
    "  \n"
    "Please enter the name of the input data file that you wish processed: \n"
    " \n"
    "Please enter the name that you wish to give the output file: \n"
    "Please standby...\n"
    "Please select the Function that the encrypted program will perform: \n"
    "1 - Encrypt File \n"
    "2 - Decrypt File \n";
const std::string kGameQuestion =
    "Please select the Skarnveld Game that the encrypted file will belong too: \n"
    "1 - Quendric \n"
    "2 - Morvale II\n"
    "3 - Jessamar \n";
const std::string kClosing = "\nYour file has been processed.\n\n";

// The command that starts the program under test: TESSOLIN_LAUNCHER when set
// (a shell word list such as "wine64 /path/tessolin.exe", so one test file
// serves the Windows build too), else the program that was built here.
std::string launcher() {
    const char* given = std::getenv("TESSOLIN_LAUNCHER");
    return given != nullptr && *given != '\0' ? given : "'" TESSOLIN_PATH "'";
}

// Whether the program under test is the Windows build (run through Wine).
bool testingWindowsProgram() { return launcher().find(".exe") != std::string::npos; }

// Checks a message of the error stream. After "tessolin: cannot ...: " and
// "tessolin: write error: " comes the system's own reason, in its own words,
// which differ between systems (and between Wine and Windows): for the
// Windows program only the words before it are compared, and that one line
// of reason follows.
void expectMessage(const std::string& actual, const std::string& expected) {
    // A file that could not be opened is said in the dialogue's own words
    // first, then with its reason.
    constexpr std::string_view kOpenFailed = "File could not be opened.\n";
    if (expected.starts_with(kOpenFailed) && expected.size() > kOpenFailed.size()) {
        EXPECT_EQ(actual.substr(0, kOpenFailed.size()), kOpenFailed) << actual;
        expectMessage(actual.substr(std::min(actual.size(), kOpenFailed.size())),
                      expected.substr(kOpenFailed.size()));
        return;
    }
    const std::size_t reason = expected.rfind(": ");
    const bool hasReason = expected.starts_with("tessolin: cannot ") ||
                           expected.starts_with("tessolin: write error: ");
    if (!testingWindowsProgram() || !hasReason || reason == std::string::npos) {
        EXPECT_EQ(actual, expected);
        return;
    }
    const std::string start = expected.substr(0, reason + 2);
    EXPECT_EQ(actual.substr(0, start.size()), start) << actual;
    EXPECT_GT(actual.size(), start.size() + 1) << actual;
    EXPECT_EQ(actual.find('\n'), actual.size() - 1) << actual;
}

// How the program is told what to do: the dialogue's answers on standard
// input, or options on the command line.
enum class Way { dialogue, options };

std::string wayName(Way way) { return way == Way::dialogue ? "Dialogue" : "Options"; }

// The answers' lines as typed: carriage returns dropped, as the dialogue
// reads them.
std::vector<std::string> answerLines(const std::string& answers) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : answers) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The options that ask for what the four answers ask for (function 1 or 2,
// game 1, 2 or 3).
std::vector<std::string> optionsFor(const std::string& answers) {
    const std::vector<std::string> lines = answerLines(answers);
    if (lines.size() < 4 || (lines[2] != "1" && lines[2] != "2")) {
        ADD_FAILURE() << "no options say what these answers say: " << answers;
        return {};
    }
    return {lines[2] == "1" ? "-e" : "-d", "-g", lines[3], "--", lines[0], lines[1]};
}

std::string shellWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line.push_back(' ');
        line.append(shellQuoted(word));
    }
    return line;
}

class TessolinRun : public test_support::TempFolderTest {
protected:
    // `setup` runs in the shell first (limits, traps); `wrapper` goes before
    // the program (another user, say). Told by options, the program gets an
    // empty standard input, as it reads nothing there.
    Outcome run(const std::string& answers, const std::string& setup = "",
                const std::string& wrapper = "") {
        writeFile(dir_ / ".answers", answers);
        const std::string start =
            way_ == Way::dialogue
                ? " cat .answers | " + wrapper + " " + launcher()
                : wrapper + " " + launcher() + shellWords(optionsFor(answers)) + " < /dev/null";
        // Waits for what `setup` started in the background too.
        const std::string command = "cd '" + dir_.string() + "' || exit 120; " + setup + start +
                                    " > .stdout 2> .stderr; status=$?; wait; exit $status";
        return outcomeOf(command);
    }

    // What the dialogue shows on standard output; nothing when told by options.
    std::string shown(const std::string& dialogue) const {
        return way_ == Way::dialogue ? dialogue : "";
    }

    // The error stream as expected of the dialogue; told by options, the
    // dialogue's own line before a file that cannot be opened is not said.
    void expectErr(const std::string& actual, std::string expected) const {
        const std::string openFailed = "File could not be opened.\n";
        if (way_ == Way::options && expected.starts_with(openFailed)) {
            expected.erase(0, openFailed.size());
        }
        expectMessage(actual, expected);
    }

    // Runs a shell command that leaves the program's streams in .stdout and
    // .stderr of the test's folder.
    Outcome outcomeOf(const std::string& command) {
        const int raw = std::system(command.c_str());
        Outcome result;
        result.out = readFile(dir_ / ".stdout");
        result.err = readFile(dir_ / ".stderr");
        result.status = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, result.err};
        return result;
    }

    Way way_ = Way::dialogue;
};

// The tests that run both ways.
class WayRun : public TessolinRun, public ::testing::WithParamInterface<Way> {
protected:
    WayRun() { way_ = GetParam(); }
};

const auto kBothWays = ::testing::Values(Way::dialogue, Way::options);

TEST_P(WayRun, EnciphersAndDeciphers) {
    writeFile(dir_ / "plain.dat", "abc\nHello, World!\r\n\nlast");
    Outcome encrypt = run("plain.dat\nsecret.dat\n1\n1\n");
    EXPECT_EQ(encrypt.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(encrypt.err, "");
    EXPECT_EQ(encrypt.status, 0);
    EXPECT_EQ(readFile(dir_ / "secret.dat"), "def\r\nUryy|9-d| yq.\r\n\r\npewx\r\n");

    Outcome decrypt = run("secret.dat\nback.dat\n2\n1\n");
    EXPECT_EQ(decrypt.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(decrypt.status, 0);
    EXPECT_EQ(readFile(dir_ / "back.dat"), "abc\r\nHello, World!\r\n\r\nlast\r\n");
}

class GoldenRun : public TessolinRun,
                  public ::testing::WithParamInterface<std::tuple<const char*, Way>> {
protected:
    GoldenRun() { way_ = std::get<1>(GetParam()); }
};

// The enciphered files under data/ were made once and are the file format:
// each game's output must match its file byte for byte, and decipher back.
TEST_P(GoldenRun, EnciphersToTheCheckedInFileAndBack) {
    const std::string game = std::get<0>(GetParam());
    const fs::path data = TESSOLIN_TEST_DATA;
    const std::string plain = readFile(data / "plain.dat");
    const std::string golden = readFile(data / ("game" + game + ".dat"));
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(golden.size(), plain.size());
    writeFile(dir_ / "plain.dat", plain);
    writeFile(dir_ / "golden.dat", golden);

    const Outcome encrypt = run("plain.dat\nsecret.dat\n1\n" + game + "\n");
    EXPECT_EQ(encrypt.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(encrypt.status, 0);
    EXPECT_TRUE(readFile(dir_ / "secret.dat") == golden) << "game " << game;

    const Outcome decrypt = run("golden.dat\nback.dat\n2\n" + game + "\n");
    EXPECT_EQ(decrypt.status, 0);
    EXPECT_TRUE(readFile(dir_ / "back.dat") == plain) << "game " << game;
}

INSTANTIATE_TEST_SUITE_P(Games, GoldenRun,
                         ::testing::Combine(::testing::Values("1", "2", "3"), kBothWays),
                         [](const auto& test) {
                             return std::string("Game") + std::get<0>(test.param) +
                                    wayName(std::get<1>(test.param));
                         });

TEST_P(WayRun, RoundTripsGeneratedFilesForEveryGame) {
    std::mt19937 random(95);
    std::string plain;
    std::string expected;
    for (int line = 0; line < 300; ++line) {
        const std::size_t length = line % 50 == 0 ? 3000 + random() % 3000 : random() % 511;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly printable, with tabs, control bytes and high bytes mixed in.
            char c = random() % 10 == 0 ? static_cast<char>(random() % 256)
                                        : static_cast<char>(32 + random() % 95);
            if (c == '\r' || c == '\n') c = '\t';
            text.push_back(c);
        }
        plain += text + "\r\n";
    }
    expected = plain;
    writeFile(dir_ / "plain.dat", plain);
    for (const char* game : {"1", "2", "3"}) {
        ASSERT_EQ(run(std::string("plain.dat\nsecret.dat\n1\n") + game + "\n").status, 0);
        const std::string secret = readFile(dir_ / "secret.dat");
        EXPECT_EQ(secret.size(), plain.size());
        EXPECT_NE(secret, plain);
        ASSERT_EQ(run(std::string("secret.dat\nback.dat\n2\n") + game + "\n").status, 0);
        EXPECT_EQ(readFile(dir_ / "back.dat"), expected) << "game " << game;
    }
}

struct NoPassCase {
    const char* name;
    std::string answers;
};

void PrintTo(const NoPassCase& c, std::ostream* os) { *os << c.name; }

class NoPassRun : public TessolinRun, public ::testing::WithParamInterface<NoPassCase> {};

// A function other than 1 or 2 runs no pass: no game question, no file.
TEST_P(NoPassRun, PrintsTheClosingLinesAtOnce) {
    writeFile(dir_ / "plain.dat", "abc\n");
    const Outcome result = run(GetParam().answers);
    EXPECT_EQ(result.out, kBanner + kClosing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
}

INSTANTIATE_TEST_SUITE_P(Answers, NoPassRun,
                         ::testing::Values(NoPassCase{"Three", "plain.dat\nout.dat\n3\n1\n"},
                                           NoPassCase{"Zero", "plain.dat\nout.dat\n0\n"},
                                           NoPassCase{"NotANumber", "plain.dat\nout.dat\nx1\n"},
                                           NoPassCase{"Overflow",
                                                      "plain.dat\nout.dat\n4294967297\n"},
                                           NoPassCase{"NoInput", ""}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TessolinRun, GameOutsideTheListCopiesTheLines) {
    writeFile(dir_ / "plain.dat", "abc\nxyz~\n");
    for (const char* game : {"0", "4", "-1", "Quendric"}) {
        const Outcome result = run(std::string("plain.dat\nout.dat\n1\n") + game + "\n");
        EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFile(dir_ / "out.dat"), "abc\r\nxyz~\r\n") << game;
    }
}

TEST_P(WayRun, FileNamesAreTakenWholeAsTyped) {
    const std::string thirteen = "thirteen.char";  // exactly 13 characters
    const std::string longName = "a rather long input file name.dat";
    const std::string spaced = " out put ";
    // Windows drops the spaces and dots that end a file name.
    const std::string spacedFile = testingWindowsProgram() ? " out put" : spaced;
    writeFile(dir_ / thirteen, "abc\n");
    writeFile(dir_ / longName, "abc\n");
    EXPECT_EQ(run(thirteen + "\r\n" + spaced + "\n1\n1\n").status, 0);
    EXPECT_EQ(readFile(dir_ / spacedFile), "def\r\n");
    const Outcome result = run(longName + "\nan output name longer than thirteen\n1\n1\n");
    EXPECT_EQ(result.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(readFile(dir_ / "an output name longer than thirteen"), "def\r\n");
}

struct NameCase {
    const char* name;
    std::string typed;      // the bytes typed for a name
    std::string onLinux;    // the name the Linux program gives the file
    std::string onWindows;  // the name the Windows program gives it
    // The locale the program runs in, which gives Wine its ANSI code page:
    // 1252 in C.UTF-8, 1251 in ru_RU.UTF-8.
    const char* locale = "C.UTF-8";
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameRun : public TessolinRun,
                public ::testing::WithParamInterface<std::tuple<NameCase, Way>> {
protected:
    NameRun() { way_ = std::get<1>(GetParam()); }
};

// Linux takes a name's bytes as they are. Windows wants characters: it takes
// each answer's bytes as UTF-8 when they are UTF-8, otherwise in the ANSI
// code page (never the console's), which Wine takes from the locale. Wine
// stores names in UTF-8, as Linux shows them.
TEST_P(NameRun, InputAndOutputAreFoundByTheTypedName) {
    const NameCase& c = std::get<0>(GetParam());
    const bool utf8 = c.typed == c.onWindows;
    if (testingWindowsProgram() && way_ == Way::options && !utf8) {
        GTEST_SKIP() << "Wine makes a Windows command line of the arguments' bytes as UTF-8, "
                        "so bytes that are not UTF-8 arrive as U+FFFD; on Windows the command "
                        "line holds characters";
    }
    if (!testingWindowsProgram() && c.locale != std::string("C.UTF-8")) {
        GTEST_SKIP() << "a code page of Windows; Linux takes the bytes as they are";
    }
    const std::string& onDisk = testingWindowsProgram() ? c.onWindows : c.onLinux;
    writeFile(dir_ / (onDisk + ".in"), "abc\n");
    const Outcome result = run(c.typed + ".in\n" + c.typed + ".out\n1\n1\n",
                               "export LC_ALL=" + std::string(c.locale) + ";");
    EXPECT_EQ(result.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / (onDisk + ".out")), "def\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameRun,
    ::testing::Combine(
        ::testing::Values(
            NameCase{"Utf8", "caf\u00e9 \u0141\u00f3d\u017a \u65e5\u672c",
                     "caf\u00e9 \u0141\u00f3d\u017a \u65e5\u672c",
                     "caf\u00e9 \u0141\u00f3d\u017a \u65e5\u672c"},
            NameCase{"Latin1", "caf\xe9 na\xefve", "caf\xe9 na\xefve", "caf\u00e9 na\u00efve"},
            NameCase{"Utf8InCyrillicLocale", "donn\u00e9es \u043f\u0440\u0438\u0432\u0435\u0442",
                     "donn\u00e9es \u043f\u0440\u0438\u0432\u0435\u0442",
                     "donn\u00e9es \u043f\u0440\u0438\u0432\u0435\u0442", "ru_RU.UTF-8"},
            NameCase{"Cp1251", "\xef\xf0\xe8\xe2\xe5\xf2 \xe4\xe0",
                     "\xef\xf0\xe8\xe2\xe5\xf2 \xe4\xe0",
                     "\u043f\u0440\u0438\u0432\u0435\u0442 \u0434\u0430", "ru_RU.UTF-8"}),
        kBothWays),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + wayName(std::get<1>(test.param));
    });

TEST_P(WayRun, RefusesToWriteOverItsOwnInput) {
    writeFile(dir_ / "plain.dat", "abc\n");
    fs::create_hard_link(dir_ / "plain.dat", dir_ / "hard.dat");
    fs::create_symlink("plain.dat", dir_ / "soft.dat");
    std::vector<std::string> outputs = {"plain.dat", "./plain.dat", "hard.dat", "soft.dat"};
    if (testingWindowsProgram()) {
        // Names as Windows spells the same file: any case, either slash.
        outputs.insert(outputs.end(), {"PLAIN.DAT", ".\\plain.dat", "Plain.Dat"});
    }
    for (const std::string& output : outputs) {
        const Outcome result = run("plain.dat\n" + output + "\n1\n1\n");
        EXPECT_EQ(result.out, shown(kBanner + kGameQuestion)) << output;
        EXPECT_EQ(result.err,
                  std::string("tessolin: 'plain.dat' and '") + output + "' are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(readFile(dir_ / "plain.dat"), "abc\n") << output;
    }
}

// Where the test cannot work as on Linux: file modes, links, other users
// and signals mean nothing to a program started through a launcher such as
// Wine.
bool launchedElsewhere() {
    const char* given = std::getenv("TESSOLIN_LAUNCHER");
    return given != nullptr && *given != '\0';
}

struct FailureCase {
    const char* name;
    std::string answers;
    std::string setup;  // shell commands run before the program
    std::string err;
    // Run as another user, in a folder that takes no new file, old.dat theirs.
    bool inLockedFolder = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureRun : public TessolinRun,
                   public ::testing::WithParamInterface<std::tuple<FailureCase, Way>> {
protected:
    FailureRun() { way_ = std::get<1>(GetParam()); }
};

// The message comes after the game question, the closing lines do not, and
// an output that was there before is left as it was.
TEST_P(FailureRun, ReportsAndLeavesTheOutputAlone) {
    const FailureCase& c = std::get<0>(GetParam());
    const auto user = test_support::unprivilegedUser();
    if (c.inLockedFolder && (launchedElsewhere() || !user || user->isCaller)) {
        GTEST_SKIP() << "needs root to act as another user on POSIX files";
    }
    writeFile(dir_ / "plain.dat", std::string(20000, 'p') + "\n");
    writeFile(dir_ / "old.dat", "previous content\r\n");
    fs::create_directory(dir_ / "folder");
    if (c.inLockedFolder) {
        output_kinds::giveTo(*user, dir_ / "old.dat");
        fs::permissions(dir_, fs::perms(0755));
    }
    const Outcome result =
        run(c.answers, c.setup, c.inLockedFolder ? test_support::startingAsInShell(*user) : "");
    EXPECT_EQ(result.out, shown(kBanner + kGameQuestion));
    expectErr(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
    EXPECT_EQ(readFile(dir_ / "old.dat"), "previous content\r\n");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{".answers", ".stderr", ".stdout", "folder", "old.dat",
                                            "plain.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureRun,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"MissingInput", "missing.dat\nout.dat\n1\n2\n", "",
                        "File could not be opened.\n"
                        "tessolin: cannot open 'missing.dat': No such file or directory\n"},
            FailureCase{"EmptyInputName", "\nout.dat\n1\n2\n", "",
                        "File could not be opened.\n"
                        "tessolin: cannot open '': No such file or directory\n"},
            FailureCase{
                "OutputInMissingFolder", "plain.dat\nno/such/folder/out.dat\n1\n2\n", "",
                "File could not be opened.\n"
                "tessolin: cannot open 'no/such/folder/out.dat': No such file or directory\n"},
            FailureCase{"FolderAsInput", "folder\nout.dat\n1\n1\n", "",
                        "tessolin: cannot read 'folder': Is a directory\n"},
            // Wine hands Unix device names through, so this serves the Windows
            // program too.
            FailureCase{"FullDisk", "plain.dat\n/dev/full\n1\n1\n", "",
                        "tessolin: cannot write '/dev/full': No space left on device\n"},
            // A file size limit makes writing fail part way through the pass.
            FailureCase{"WriteFailsOverExistingOutput", "plain.dat\nold.dat\n1\n1\n",
                        "trap '' XFSZ; ulimit -f 8;",
                        "tessolin: cannot write 'old.dat': File too large\n"},
            FailureCase{"WriteFailsOnNewOutput", "plain.dat\nout.dat\n1\n1\n",
                        "trap '' XFSZ; ulimit -f 8;",
                        "tessolin: cannot write 'out.dat': File too large\n"},
            // A folder that takes no new file: the new content is made whole
            // aside before the old file is touched.
            FailureCase{"WriteFailsInPlace", "plain.dat\nold.dat\n1\n1\n",
                        "trap '' XFSZ; ulimit -f 8;",
                        "tessolin: cannot write 'old.dat': File too large\n", true}),
        kBothWays),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + wayName(std::get<1>(test.param));
    });

const std::set<std::string> kRunFiles = {".answers", ".stderr", ".stdout"};

std::set<std::string> withRunFiles(std::set<std::string> names) {
    names.insert(kRunFiles.begin(), kRunFiles.end());
    return names;
}

class OutputRun : public TessolinRun,
                  public ::testing::WithParamInterface<std::tuple<output_kinds::OutputKind, Way>> {
protected:
    OutputRun() { way_ = std::get<1>(GetParam()); }
};

// Each kind of output a user may name, through the program: plain.dat holds
// "abc", which enciphers to "def" for game 1.
TEST_P(OutputRun, WritesTheOutputAsTheUserExpects) {
    using output_kinds::Refusal;
    const output_kinds::OutputKind& kind = std::get<0>(GetParam());
    // What means the same to the Windows program: a link is followed to its
    // target, a second hard link keeps the old file, a device is written
    // directly, and a read-only file (mode 0444 shows as the read-only
    // attribute) is refused whoever runs it.
    if (testingWindowsProgram()) {
        if (kind.notOnWindows != nullptr) GTEST_SKIP() << kind.notOnWindows;
    } else if (launchedElsewhere()) {
        GTEST_SKIP() << "POSIX files and users only";
    }
    output_kinds::Place place{dir_, kind.device != nullptr ? kind.device : "out.dat", "def\r\n"};
    std::string wrapper;
    if (!testingWindowsProgram()) {
        if (!output_kinds::findUserFor(kind, place)) GTEST_SKIP() << output_kinds::kNoOtherUser;
        wrapper = test_support::startingAsInShell(place.user);
    }
    writeFile(dir_ / "plain.dat", "abc\n");
    kind.prepare(place);
    const Outcome result = run("plain.dat\n" + place.name + "\n1\n1\n", "", wrapper);
    if (kind.refusal == Refusal::none) {
        expectErr(result.err, "");
        EXPECT_EQ(result.status, 0);
    } else {
        const std::string reason = sys::errorText(output_kinds::errorCodeOf(kind.refusal));
        expectErr(result.err,
                  kind.refusedAt == output_kinds::RefusedAt::open
                      ? "File could not be opened.\ntessolin: cannot open '" + place.name +
                            "': " + reason + "\n"
                      : "tessolin: cannot write '" + place.name + "': " + reason + "\n");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(result.out,
              shown(kBanner + kGameQuestion + (kind.refusal == Refusal::none ? kClosing : "")));
    output_kinds::expectFilesAfter(kind, place, withRunFiles({"plain.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputRun, ::testing::Combine(output_kinds::allKinds(), kBothWays),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    wayName(std::get<1>(test.param));
                         });

// A longest name: `offset` ASCII letters, as many of one character as fit
// after them, and ASCII letters to the end.
struct LongestName {
    std::string name;
    std::string character;  // in UTF-8
    std::size_t offset;
};

void PrintTo(const LongestName& c, std::ostream* os) { *os << c.name; }

// ASCII, and characters of two, three and four bytes starting at every byte
// offset within their length, so that a name cut short at any byte falls
// inside a character in one of them.
std::vector<LongestName> longestNames() {
    std::vector<LongestName> names = {{"Ascii", "a", 0}};
    const std::pair<const char*, std::string> characters[] = {{"TwoByte", "\u00e9"},
                                                              {"ThreeByte", "\u6f22"},
                                                              {"FourByte", "\U0001F600"}};
    for (const auto& [kind, character] : characters) {
        for (std::size_t offset = 0; offset < character.size(); ++offset) {
            names.push_back(
                {kind + std::string("FromByte") + std::to_string(offset), character, offset});
        }
    }
    return names;
}

class LongestNameRun : public TessolinRun,
                       public ::testing::WithParamInterface<std::tuple<LongestName, Way>> {
protected:
    LongestNameRun() { way_ = std::get<1>(GetParam()); }
};

// An output whose name is as long as the file system of the test's folder
// takes (255 bytes on Linux's, where the Windows program under Wine keeps
// its names in UTF-8 too), made and then replaced: the temporary beside it
// must have a name that the file system takes, cut short whole characters
// at a time (a Windows program cannot turn a split one into UTF-16).
TEST_P(LongestNameRun, IsMadeAndReplaced) {
    const LongestName& c = std::get<0>(GetParam());
    const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 0) << std::strerror(errno);
    std::string name(c.offset, 'x');
    while (name.size() + c.character.size() <= static_cast<std::size_t>(longest))
        name += c.character;
    name.append(static_cast<std::size_t>(longest) - name.size(), 'y');
    writeFile(dir_ / "plain.dat", "abc\n");
    writeFile(dir_ / "secret.dat", "def\n");
    const std::pair<std::string, std::string> runs[] = {
        {"plain.dat\n" + name + "\n1\n1\n", "def\r\n"},   // made
        {"secret.dat\n" + name + "\n2\n1\n", "abc\r\n"},  // replaced
    };
    for (const auto& [answers, content] : runs) {
        const Outcome result = run(answers);
        expectErr(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, shown(kBanner + kGameQuestion + kClosing));
        EXPECT_EQ(readFile(dir_ / name), content);
        EXPECT_EQ(namesIn(dir_), withRunFiles({"plain.dat", "secret.dat", name}));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, LongestNameRun,
                         ::testing::Combine(::testing::ValuesIn(longestNames()), kBothWays),
                         [](const auto& test) {
                             return std::get<0>(test.param).name + wayName(std::get<1>(test.param));
                         });

// Windows has its devices in every folder, by name in any case.
TEST_P(WayRun, WindowsNullDeviceIsWrittenDirectly) {
    if (!testingWindowsProgram()) GTEST_SKIP() << "a device name of Windows";
    writeFile(dir_ / "plain.dat", "abc\n");
    for (const char* output : {"NUL", "nul"}) {
        const Outcome result = run(std::string("plain.dat\n") + output + "\n1\n1\n");
        EXPECT_EQ(result.out, shown(kBanner + kGameQuestion + kClosing)) << output;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(namesIn(dir_), withRunFiles({"plain.dat"}));
    }
}

// A NUL in a typed name (what a Windows console's byte read gives for the
// characters outside its code page) is no end of the name: the file before
// it is left alone, and the name is refused.
// A NUL typed in a name would cut it short and name another file.
TEST_F(TessolinRun, NameWithANulIsRefused) {
    writeFile(dir_ / "plain.dat", "abc\n");
    writeFile(dir_ / "donn", "old");
    const Outcome result = run(std::string("plain.dat\ndonn\0es.dat\n1\n1\n", 26));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, 26), "File could not be opened.\n") << result.err;
    EXPECT_EQ(readFile(dir_ / "donn"), "old");
    EXPECT_EQ(namesIn(dir_), withRunFiles({"donn", "plain.dat"}));
}

TEST_P(WayRun, FifoOutputIsWrittenToItsReader) {
    if (launchedElsewhere()) GTEST_SKIP() << "POSIX files only";
    writeFile(dir_ / "plain.dat", "abc\n");
    ASSERT_EQ(::mkfifo((dir_ / "out.fifo").c_str(), 0644), 0);
    const Outcome result =
        run("plain.dat\nout.fifo\n1\n1\n", "timeout 20 cat out.fifo > got.dat &");
    EXPECT_EQ(result.out, shown(kBanner + kGameQuestion + kClosing));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "got.dat"), "def\r\n");
    EXPECT_TRUE(fs::is_fifo(dir_ / "out.fifo"));
    EXPECT_EQ(namesIn(dir_), withRunFiles({"got.dat", "out.fifo", "plain.dat"}));
}

// How the old output is replaced: beside it, or, where the folder takes no
// new file (the program run as another user) or the file has a second name, by a
// copy over it once the new content is whole.
enum class Replacing { beside, inPlace, hardLinked };

const char* replacingName(Replacing replacing) {
    switch (replacing) {
    case Replacing::beside:
        return "Beside";
    case Replacing::inPlace:
        return "InPlace";
    case Replacing::hardLinked:
        return "HardLinked";
    }
    return "";
}

// A program that the test started, and a descriptor that poll() finds
// readable once it has ended: the test waits for its states, never for a
// time. One still running when the test ends early is killed and reaped.
class StartedProgram {
public:
    enum class Waited { ready, ended, hung };

    // Through syscall(): Debian 12's glibc declares pidfd_open() for C alone.
    explicit StartedProgram(pid_t pid)
        : pid_(pid), end_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            status();
        }
        if (end_ >= 0) ::close(end_);
    }

    // Whether its end can be waited for (pidfd_open worked).
    bool watched() const { return end_ >= 0; }
    // Waits until `fd` is ready for `events`, or the program has ended.
    Waited waitFor(int fd, short events) const { return wait(fd, events); }
    Waited waitForTheEnd() const { return wait(-1, 0); }
    // As a shell shows it: 128 plus the number of the signal that ended it.
    int status() {
        if (!reaped_) {
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            reaped_ = true;
        }
        return status_;
    }

private:
    // Only a program that hangs gets this far: no measure of speed.
    static constexpr int kHungAfterMs = 60'000;

    Waited wait(int fd, short events) const {
        for (;;) {
            pollfd fds[2] = {{end_, POLLIN, 0}, {fd, events, 0}};
            const int ready = ::poll(fds, fd >= 0 ? 2 : 1, kHungAfterMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return Waited::hung;
            return fds[0].revents != 0 ? Waited::ended : Waited::ready;
        }
    }

    pid_t pid_;
    int end_;
    bool reaped_ = false;
    int status_ = -1;
};

// A descriptor closed when the test ends, however it ends.
struct Descriptor {
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

class SignalRun : public TessolinRun,
                  public ::testing::WithParamInterface<std::tuple<int, Replacing, Way>> {
protected:
    SignalRun() { way_ = std::get<2>(GetParam()); }
};

// A stop signal mid-pass: the process ends by it (a shell shows 128 plus
// its number), the previous output stays, and nothing is left beside it.
// The input is a FIFO fed part way and then left waiting, so that the
// signal surely comes during the pass.
TEST_P(SignalRun, LeavesThePreviousOutputAsItWas) {
    if (launchedElsewhere()) GTEST_SKIP() << "POSIX signals only";
    const auto [signal, replacing, way] = GetParam();
    const auto user = test_support::unprivilegedUser();
    if (replacing == Replacing::inPlace && (!user || user->isCaller))
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::mkfifo((dir_ / "in.fifo").c_str(), 0644), 0);
    writeFile(dir_ / "old.dat", kOld);
    writeFile(dir_ / ".answers", "in.fifo\nold.dat\n1\n1\n");
    std::set<std::string> names = {"in.fifo", "old.dat"};
    if (replacing == Replacing::hardLinked) {
        fs::create_hard_link(dir_ / "old.dat", dir_ / "other.dat");
        names.insert("other.dat");
    }
    if (replacing == Replacing::inPlace) {
        output_kinds::giveTo(*user, dir_ / "old.dat");
        fs::permissions(dir_, fs::perms(0755));
    }

    const std::vector<std::string> words = replacing == Replacing::inPlace
                                               ? test_support::startingAs(*user)
                                               : std::vector<std::string>{};
    // The test is a second reader of its own FIFO, so that the feed needs no
    // wait for the program to open it, and a program that ends before it
    // reads is seen as ended, not as a feed that never gets room.
    const Descriptor feed{::open((dir_ / "in.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(feed.fd, 0) << std::strerror(errno);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As on a terminal, whatever the test runner ignores.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        if (::chdir(dir_.c_str()) != 0) ::_exit(120);
        const int in = ::open(way == Way::dialogue ? ".answers" : "/dev/null", O_RDONLY);
        const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(121);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        argv.push_back(TESSOLIN_PATH);
        if (way == Way::options) argv.insert(argv.end(), {"-e", "-g", "1", "in.fifo", "old.dat"});
        argv.push_back(nullptr);
        ::execvp(argv.front(), const_cast<char* const*>(argv.data()));
        ::_exit(122);
    }
    StartedProgram program(child);
    ASSERT_TRUE(program.watched()) << "pidfd_open: " << std::strerror(errno);
    // Feeds it 4 MiB of lines, far more than the pipe and the program's
    // buffers hold: once the pipe has taken them all, the program has read
    // nearly all of them, so it is in the pass, where its handler is set.
    const std::string lines = [] {
        std::string text;
        while (text.size() < (std::size_t{4} << 20)) text += std::string(200, 'x') + "\r\n";
        return text;
    }();
    std::string_view rest = lines;
    while (!rest.empty()) {
        const StartedProgram::Waited waited = program.waitFor(feed.fd, POLLOUT);
        ASSERT_EQ(waited, StartedProgram::Waited::ready)
            << (waited == StartedProgram::Waited::ended
                    ? "the program ended before it read its input: status " +
                          std::to_string(program.status()) + ", " + readFile(dir_ / ".stderr")
                    : "the program read none of its input for a minute");
        const ssize_t n = ::write(feed.fd, rest.data(), rest.size());
        if (n < 0 && errno == EAGAIN) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ASSERT_EQ(::kill(child, signal), 0);
    ASSERT_EQ(program.waitForTheEnd(), StartedProgram::Waited::ended)
        << "the program did not end on the signal";
    const int status = program.status();
    EXPECT_EQ(status, 128 + signal);
    EXPECT_EQ(readFile(dir_ / ".stderr"), "");
    EXPECT_EQ(readFile(dir_ / ".stdout"), shown(kBanner + kGameQuestion));
    EXPECT_EQ(readFile(dir_ / "old.dat"), kOld);
    if (replacing == Replacing::hardLinked) {
        EXPECT_EQ(readFile(dir_ / "other.dat"), kOld);
    }
    EXPECT_EQ(namesIn(dir_), withRunFiles(names));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalRun,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGINT, SIGHUP),
                                            ::testing::Values(Replacing::beside, Replacing::inPlace,
                                                              Replacing::hardLinked),
                                            kBothWays),
                         [](const auto& test) {
                             return std::string(sigabbrev_np(std::get<0>(test.param))) +
                                    replacingName(std::get<1>(test.param)) +
                                    wayName(std::get<2>(test.param));
                         });

TEST_P(WayRun, EmptyInputGivesEmptyOutput) {
    writeFile(dir_ / "plain.dat", "");
    const Outcome result = run("plain.dat\nout.dat\n1\n3\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out.dat"));
    EXPECT_EQ(readFile(dir_ / "out.dat"), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, WayRun, kBothWays,
                         [](const auto& test) { return wayName(test.param); });

// The program started with arguments, or with its standard output sent
// elsewhere: `tail` follows the program's name on the command line.
class CommandRun : public TessolinRun {
protected:
    Outcome runWith(const std::string& answers, const std::string& tail) {
        writeFile(dir_ / ".answers", answers);
        const std::string command =
            "cd '" + dir_.string() + "' && cat .answers | " + launcher() + " " + tail;
        return outcomeOf(command);
    }
};

struct CommandCase {
    const char* name;
    std::string tail;
    int status;
    std::string out;  // the start of standard output
    std::string err;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLineRun : public CommandRun, public ::testing::WithParamInterface<CommandCase> {};

// Arguments that run no pass are answered at once, without the dialogue and
// without any file.
TEST_P(CommandLineRun, AnswersWithoutTheDialogue) {
    const CommandCase& c = GetParam();
    writeFile(dir_ / "plain.dat", "abc\n");
    const Outcome result = runWith("plain.dat\nout.dat\n1\n1\n", c.tail + " > .stdout 2> .stderr");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.find("THIS IS THE"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
}

const std::string kUsageError =
    "; usage: tessolin [(-e | -d) -g GAME [--force] [INPUT [OUTPUT]] | edit [-g GAME [--force]] "
    "FILE | --identify [FILE...] | --help | --version]\n";
const std::string kGameList = "1, 2, 3, quendric, morvale2, jessamar or auto\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineRun,
    ::testing::Values(
        CommandCase{"Help", "--help", 0,
                    "Usage: tessolin (-e | -d) -g GAME [--force] [INPUT [OUTPUT]]\n", ""},
        CommandCase{"Version", "--version", 0, "tessolin 1.0.0\n", ""},
        CommandCase{"UnknownOption", "-x", 2, "",
                    "tessolin: unexpected argument '-x'" + kUsageError},
        CommandCase{"TwoOptions", "--help --version", 2, "",
                    "tessolin: unexpected argument '--version'" + kUsageError},
        CommandCase{"EmptyArgument", "''", 2, "",
                    "tessolin: -e (encrypt) or -d (decrypt) is missing" + kUsageError},
        CommandCase{"NoGame", "-e plain.dat out.dat", 2, "",
                    "tessolin: -g GAME is missing" + kUsageError},
        CommandCase{"BothFunctions", "-e -d -g 1 plain.dat out.dat", 2, "",
                    "tessolin: -e and -d cannot go together" + kUsageError},
        CommandCase{"GameOutsideTheList", "-e -g 4 plain.dat out.dat", 2, "",
                    "tessolin: no such game '4': " + kGameList},
        CommandCase{"GameMissing", "plain.dat out.dat -e -g", 2, "",
                    "tessolin: -g needs a game: 1, 2, 3, quendric, morvale2, jessamar or auto" +
                        kUsageError},
        CommandCase{"ThreeFiles", "-e -g 1 plain.dat out.dat more.dat", 2, "",
                    "tessolin: unexpected argument 'more.dat'" + kUsageError},
        CommandCase{"HelpAmongOptions", "-e -g 1 plain.dat out.dat --help", 2, "",
                    "tessolin: unexpected argument '--help'" + kUsageError},
        CommandCase{"EncipherWithTheGameIdentified", "-e -g auto plain.dat out.dat", 2, "",
                    "tessolin: -e cannot go with -g auto" + kUsageError},
        CommandCase{"ForceWithTheGameIdentified", "-d -g auto --force plain.dat out.dat", 2, "",
                    "tessolin: --force cannot go with -g auto" + kUsageError},
        CommandCase{"OptionAfterIdentify", "--identify -d plain.dat", 2, "",
                    "tessolin: unexpected argument '-d'" + kUsageError}),
    [](const auto& test) { return std::string(test.param.name); });

// A lone FILE, as Explorer gives a file dropped on tessolin.exe: on Windows
// `tessolin edit FILE`, here refused in edit's words before any editor
// starts; elsewhere a wrong command line that names edit.
TEST_F(CommandRun, LoneFileIsEditOnWindowsAndNamesEditElsewhere) {
    writeFile(dir_ / "plain.dat", "abc\n");
    const Outcome result = runWith("", "plain.dat > .stdout 2> .stderr");
    EXPECT_EQ(result.out, "");
    if (testingWindowsProgram()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with("tessolin: 'plain.dat' ") &&
                    result.err.ends_with(" (-g GAME edits it)\n"))
            << result.err;
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "tessolin: -e (encrypt) or -d (decrypt) is missing (to edit FILE: "
                  "tessolin edit FILE)" +
                      kUsageError);
    }
    EXPECT_EQ(readFile(dir_ / "plain.dat"), "abc\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
}

// The help points to the manual on Linux, and on Windows, which has no man,
// to the README.txt beside the program, with examples that cmd runs.
TEST_F(CommandRun, HelpNamesTheQuestionsTheGamesAndTheManual) {
    const std::string help = runWith("", "--help > .stdout 2> .stderr").out;
    std::vector<std::string> parts = {"input data file", "output file", "1 encrypt, 2 decrypt",
                                      "1 Quendric, 2 Morvale II, 3 Jessamar"};
    if (testingWindowsProgram()) {
        // A Windows console edits lines itself.
        parts.insert(parts.end(),
                     {"console's own line editing", "README.txt, beside tessolin.exe",
                      "   or: tessolin FILE\n",
                      "  for %f in (*.dat) do tessolin -d -g morvale2 \"%f\" \"plain\\%f\"\n"});
        for (const char* unix : {"man ", "| less", "; do ", "$f"}) {
            EXPECT_EQ(help.find(unix), std::string::npos) << unix;
        }
    } else {
        parts.insert(parts.end(), {"Tab completes", "man tessolin"});
        EXPECT_EQ(help.find("README.txt"), std::string::npos);
    }
    for (const std::string& part : parts) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

TEST_F(CommandRun, StandardOutputThatFailsEndsWithStatusOne) {
    // The shell opens /dev/full, so the Windows program under Wine has a
    // standard output that fails too.
    if (launchedElsewhere() && !testingWindowsProgram()) {
        GTEST_SKIP() << "/dev/full is a Linux device";
    }
    writeFile(dir_ / "plain.dat", "abc\n");
    const std::string full = "tessolin: write error: No space left on device\n";
    Outcome result = runWith("plain.dat\nout.dat\n1\n1\n", "> /dev/full 2> .stderr");
    EXPECT_EQ(result.status, 1);
    expectMessage(result.err, full);
    // The dialogue needs no output: the pass has run all the same, over an
    // output that was there before too.
    EXPECT_EQ(readFile(dir_ / "out.dat"), "def\r\n");
    writeFile(dir_ / "old.dat", "previous content\r\n");
    result = runWith("plain.dat\nold.dat\n1\n1\n", "> /dev/full 2> .stderr");
    EXPECT_EQ(result.status, 1);
    expectMessage(result.err, full);
    EXPECT_EQ(readFile(dir_ / "old.dat"), "def\r\n");
    result = runWith("", "--help > /dev/full 2> .stderr");
    EXPECT_EQ(result.status, 1);
    expectMessage(result.err, full);
    // A failing error stream leaves the status to tell.
    result = runWith("missing.dat\nout2.dat\n1\n1\n", "> .stdout 2> /dev/full");
    EXPECT_EQ(result.status, 1);
}

// What follows the last answer read, in a file of answers: the next
// command reading that file goes on just after it, from the line end of a
// number answer. The Windows program reads ahead and leaves nothing.
TEST_F(CommandRun, RestOfAnAnswersFileIsLeftAfterTheLastAnswer) {
    writeFile(dir_ / "plain.dat", "abc\n");
    const std::string rest = "more\nlines\n";
    struct Case {
        std::string answers;
        std::string left;  // on Linux
        bool passes;
    };
    for (const Case& c : {Case{"plain.dat\nout.dat\n1\n1\n", "\n", true},
                          // Both numbers on one line.
                          Case{"plain.dat\nout.dat\n1 1 ", " ", true},
                          // No pass: the game question is not asked.
                          Case{"plain.dat\nout.dat\n3\n", "\n", false}}) {
        std::error_code ignored;
        fs::remove(dir_ / "out.dat", ignored);
        writeFile(dir_ / ".answers", c.answers + rest);
        const Outcome result = outcomeOf("cd '" + dir_.string() + "' && { " + launcher() +
                                         " > .stdout 2> .stderr; cat > .rest; } < .answers");
        EXPECT_EQ(result.status, 0) << c.answers;
        EXPECT_EQ(readFile(dir_ / ".rest"), testingWindowsProgram() ? "" : c.left + rest)
            << c.answers;
        EXPECT_EQ(fs::exists(dir_ / "out.dat"), c.passes) << c.answers;
        if (c.passes) {
            EXPECT_EQ(readFile(dir_ / "out.dat"), "def\r\n") << c.answers;
        }
    }
}

// The answers are piped in, so each of these names that pipe.
// The standard streams named as the output, while they are pipes: the text
// goes down that pipe, as it would to any device or pipe.
TEST_F(CommandRun, StandardStreamsAsTheOutputWhenTheyArePipes) {
    if (launchedElsewhere()) GTEST_SKIP() << "the names of this system's standard streams";
    writeFile(dir_ / "plain.dat", "abc\n");
    Outcome result = runWith("plain.dat\n/dev/stdout\n1\n1\n", "2> .stderr | cat > .stdout");
    EXPECT_EQ(result.out, kBanner + kGameQuestion + "def\r\n" + kClosing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    result = runWith("plain.dat\n/dev/stderr\n1\n1\n", "2>&1 > .stdout | cat > .stderr");
    EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(result.err, "def\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(namesIn(dir_), withRunFiles({"plain.dat"}));
}

TEST_F(CommandRun, RefusesItsOwnStandardInputAsTheInput) {
    if (launchedElsewhere()) GTEST_SKIP() << "names of Linux's own";
    for (const std::string name : {"/dev/stdin", "/proc/self/fd/0", "/dev/fd/0"}) {
        const Outcome result = runWith(name + "\nout.dat\n1\n1\n", "> .stdout 2> .stderr");
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.out, kBanner + kGameQuestion);
        EXPECT_EQ(result.err, "tessolin: '" + name +
                                  "' is the standard input, which the answers are read from\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
    }
}

// Answers redirected from a file, and that file named as the input: found by
// its identity, whichever name leads to it.
TEST_F(CommandRun, RefusesTheFileItsAnswersComeFromAsTheInput) {
    if (testingWindowsProgram()) {
        GTEST_SKIP() << "Wine gives a standard input redirected from a Linux file no file "
                        "identity (GetFileInformationByHandle fails on it)";
    }
    for (const std::string name : {".answers", "./.answers", "linked.txt"}) {
        std::error_code ignored;
        fs::remove(dir_ / "linked.txt", ignored);
        writeFile(dir_ / ".answers", name + "\nout.dat\n1\n1\n");
        fs::create_hard_link(dir_ / ".answers", dir_ / "linked.txt");
        const Outcome result =
            runWith(name + "\nout.dat\n1\n1\n", "< .answers > .stdout 2> .stderr");
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.out, kBanner + kGameQuestion);
        EXPECT_EQ(result.err, "tessolin: '" + name +
                                  "' is the standard input, which the answers are read from\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.dat"));
    }
}

// Told by options, the standard streams carry the text where a file is
// left out or is "-". `command` is run in the test's folder, with T standing
// for the program.
struct StreamCase {
    const char* name;
    std::string command;
    bool toFile;              // the text goes to out.dat, and nothing to standard output
    bool linuxNames = false;  // names of this system's own standard streams
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamCommandRun : public CommandRun {
protected:
    Outcome runCommand(std::string command) {
        for (std::size_t at = command.find('T'); at != std::string::npos;
             at = command.find('T', at)) {
            command.replace(at, 1, launcher());
            at += launcher().size();
        }
        return outcomeOf("cd '" + dir_.string() + "' && { " + command + "; } > .stdout 2> .stderr");
    }
};

// /dev/stdout named as the output while standard output is redirected to a
// file: the text goes into that stream where it stands, between what was
// written before and after, as the shell's redirection asks; the file is not
// replaced under it. The same by either way of running.
TEST_F(StreamCommandRun, RedirectedStandardOutputNamedAsTheOutputTakesTheText) {
    if (launchedElsewhere()) GTEST_SKIP() << "/dev/stdout is a name of Linux's own";
    writeFile(dir_ / "plain.dat", "abc\n");
    Outcome result =
        runCommand("{ echo before; T -e -g 1 plain.dat /dev/stdout; echo after; } > log");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "log"), "before\ndef\r\nafter\n");
    result = runCommand("echo kept > log; T -e -g 1 plain.dat /dev/fd/1 >> log");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "log"), "kept\ndef\r\n");
    result = runCommand("printf 'plain.dat\\n/dev/stdout\\n1\\n1\\n' | T > log");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "log"), kBanner + kGameQuestion + "def\r\n" + kClosing);
}

class StreamRun : public StreamCommandRun, public ::testing::WithParamInterface<StreamCase> {};

// The bytes are those that the dialogue writes to a file for the same input.
TEST_P(StreamRun, SameBytesAsTheDialogue) {
    const StreamCase& c = GetParam();
    if (c.linuxNames && launchedElsewhere()) GTEST_SKIP() << "names of Linux's own";
    std::mt19937 random(17);
    std::string plain;
    for (int line = 0; line < 2000; ++line) {
        const std::size_t length = line == 1000 ? 3 * tessolin::kStreamBufferSize : random() % 300;
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(32 + random() % 95);
        plain += line % 3 == 0 ? "\n" : "\r\n";
    }
    plain += "no line end\x1a";
    writeFile(dir_ / "plain.dat", plain);
    ASSERT_EQ(run("plain.dat\ndialogue.dat\n1\n3\n").status, 0);
    const std::string expected = readFile(dir_ / "dialogue.dat");

    const Outcome result = runCommand(c.command);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    if (c.toFile) {
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(readFile(dir_ / "out.dat") == expected) << "out.dat differs";
    } else {
        EXPECT_EQ(result.out.size(), expected.size());
        EXPECT_TRUE(result.out == expected) << "standard output differs";
    }
    EXPECT_EQ(readFile(dir_ / "plain.dat"), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamRun,
    ::testing::Values(StreamCase{"StandardInputToStandardOutput", "T -e -g 3 < plain.dat", false},
                      StreamCase{"DashesForBoth", "T --encrypt --game=JESSAMAR - - < plain.dat",
                                 false},
                      StreamCase{"FileToStandardOutput", "T -g Jessamar plain.dat -e", false},
                      StreamCase{"PipeToStandardOutput", "cat plain.dat | T -e -g3", false},
                      StreamCase{"PipeToFile", "cat plain.dat | T -e -g 3 - out.dat", true},
                      StreamCase{"FileToFile", "T -e -g 3 plain.dat out.dat", true},
                      StreamCase{"EncipheredAndDecipheredInOnePipe",
                                 "T -e -g 2 plain.dat | T -d -g 2 | T -e --game 3", false},
                      // No answers are read from standard input, so it may be named.
                      StreamCase{"StandardInputNamed",
                                 "cat plain.dat | T -e -g 3 /dev/stdin out.dat", true, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct StreamFailureCase {
    const char* name;
    std::string command;
    std::string err;
    bool linuxOnly = false;
};

void PrintTo(const StreamFailureCase& c, std::ostream* os) { *os << c.name; }

class StreamFailureRun : public StreamCommandRun,
                         public ::testing::WithParamInterface<StreamFailureCase> {};

// Status 1, the message, no text on standard output, and the input as it was.
TEST_P(StreamFailureRun, ReportsAndLeavesTheInputAlone) {
    const StreamFailureCase& c = GetParam();
    if (c.linuxOnly && launchedElsewhere()) {
        GTEST_SKIP() << "Wine gives a standard stream redirected to a Linux file no file "
                        "identity, and Linux's own devices";
    }
    writeFile(dir_ / "plain.dat", "abc\n");
    const Outcome result = runCommand(c.command);
    expectMessage(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(dir_ / "plain.dat"), "abc\n");
    EXPECT_EQ(namesIn(dir_), (std::set<std::string>{".stderr", ".stdout", "plain.dat"}));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFailureRun,
    ::testing::Values(
        StreamFailureCase{"MissingInput", "T -d -g 1 missing.dat",
                          "tessolin: cannot open 'missing.dat': No such file or directory\n"},
        StreamFailureCase{"StandardOutputFull", "T -e -g 1 plain.dat > /dev/full",
                          "tessolin: cannot write the standard output: No space left on device\n"},
        // Started without a standard stream, the program must not take the
        // first file or pipe it opens for it (it waited on its own signal
        // pipe so); the timeout turns such a wait into a failure.
        StreamFailureCase{"StandardOutputClosed", "timeout 60 T -e -g 1 plain.dat >&-",
                          "tessolin: cannot write the standard output: Bad file descriptor\n",
                          true},
        StreamFailureCase{"StandardInputClosed", "timeout 60 T -e -g 1 - out.dat <&-",
                          "tessolin: cannot read the standard input: Bad file descriptor\n", true},
        // Appended to, the input would grow as it is read.
        StreamFailureCase{"InputAppendedToItself", "T -e -g 1 plain.dat >> plain.dat",
                          "tessolin: 'plain.dat' and the standard output are the same file\n",
                          true},
        StreamFailureCase{"StandardInputIsTheOutput", "T -e -g 1 - plain.dat < plain.dat",
                          "tessolin: the standard input and 'plain.dat' are the same file\n", true},
        StreamFailureCase{"FolderAsStandardInput", "T -e -g 1 < .",
                          "tessolin: cannot read the standard input: Is a directory\n", true}),
    [](const auto& test) { return std::string(test.param.name); });

struct LongLineCase {
    const char* name;
    std::size_t length;
    std::size_t carriageReturnEvery;  // 0: none inside the line
    std::string ending;
    bool lineAfter;
    std::size_t shortLinesBefore = 0;  // so that the long line starts within a buffer
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongLineRun : public CommandRun,
                    public ::testing::WithParamInterface<std::tuple<LongLineCase, bool, Way>> {};

// One line about the pass's buffer in size, read from a plain file (read
// again from there) or from a pipe (set aside in a scratch file): the bytes
// are those of the plain reference cipher, and nothing is left behind. Told
// by options, the program reads the file or the pipe as its standard input.
TEST_P(LongLineRun, SameBytesAsTheReference) {
    const auto& [c, fromPipe, way] = GetParam();
    // Wine opens a FIFO of this system as a Windows pipe, so the Windows
    // program reads one too.
    if (fromPipe && launchedElsewhere() && !testingWindowsProgram()) {
        GTEST_SKIP() << "a FIFO of this system";
    }
    std::mt19937 random(static_cast<unsigned>(c.length));
    std::string plain(c.length, ' ');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = c.carriageReturnEvery != 0 && i % c.carriageReturnEvery == 7
                       ? '\r'
                       : static_cast<char>(random() % 7 == 0 ? random() % 256 : 32 + random() % 95);
        if (plain[i] == '\n') plain[i] = 'n';
    }
    plain += c.ending;
    if (c.lineAfter) plain += "short one\r\n";
    std::string before;
    for (std::size_t i = 0; i < c.shortLinesBefore; ++i)
        before += "line " + std::to_string(i) + "\r\n";
    plain.insert(0, before);
    writeFile(dir_ / "plain.dat", plain);
    std::string expected;
    for (const std::string& line : reference::cipherLines(plain)) {
        const int shift =
            reference::gameShift(tessolin::kMorvaleII, reference::lineKey(line.size()),
                                 tessolin::kMorvaleIIOffset, tessolin::kJessamarOffset);
        for (char ch : line) expected += reference::rotate(ch, shift);
        expected += "\r\n";
    }
    fs::create_directory(dir_ / "tmp");
    const std::string input = fromPipe ? "in.fifo" : "plain.dat";
    const std::string setup =
        fromPipe ? "mkfifo in.fifo && { timeout 60 cat plain.dat > in.fifo & } && " : "";
    writeFile(dir_ / ".answers", input + "\nout.dat\n1\n2\n");
    // Wine keeps its server's socket under TMPDIR and gives Windows programs
    // its own temporary folder whatever TMPDIR says: the Windows program is
    // started without it, and its scratch file goes when closed.
    const std::string tmpdir = testingWindowsProgram() ? "" : "TMPDIR=\"$PWD/tmp\" ";
    const std::string start = way == Way::dialogue
                                  ? "cat .answers | " + tmpdir + launcher()
                                  : tmpdir + launcher() + " -e -g 2 - out.dat < " + input;
    const std::string command =
        "cd '" + dir_.string() + "' && " + setup + start + " > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << readFile(dir_ / ".stderr");
    const std::string output = readFile(dir_ / "out.dat");
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "the output differs from the reference";
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

constexpr std::size_t kBuffer = tessolin::kStreamBufferSize;

INSTANTIATE_TEST_SUITE_P(
    Sizes, LongLineRun,
    ::testing::Combine(
        ::testing::Values(
            LongLineCase{"FillsTheBufferWithItsCrLf", kBuffer - 2, 0, "\r\n", true},
            LongLineCase{"ItsLineFeedPastTheBuffer", kBuffer - 1, 0, "\r\n", true},
            LongLineCase{"TheBuffer", kBuffer, 0, "\n", true},
            LongLineCase{"OneOverTheBuffer", kBuffer + 1, 0, "\r\n", true},
            LongLineCase{"TwoBuffersAndOneWithCrs", 2 * kBuffer + 1, 1000, "\r\n", true},
            LongLineCase{"CrAtTheBufferEdge", kBuffer + 5, kBuffer, "\n", true},
            LongLineCase{"SeveralBuffersNoLineFeed", 5 * kBuffer + 7, 0, "", false},
            LongLineCase{"LastLineWithCtrlZ", 3 * kBuffer, 0, "\x1a", false},
            LongLineCase{"OnlyCarriageReturns", 2 * kBuffer, 1, "", false},
            LongLineCase{"AfterShorterLines", 3 * kBuffer + 11, 0, "\r\n", true, 5000},
            LongLineCase{"AfterOneShortLine", kBuffer + 1, 0, "\n", false, 1}),
        ::testing::Bool(), kBothWays),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) +
               (std::get<1>(test.param) ? "FromAPipe" : "FromAFile") +
               wayName(std::get<2>(test.param));
    });

#ifdef HOLD_CALL_LIBRARY
// Inputs as another program changes them while Tessolin reads them; the
// change is placed by holding one of the program's calls on the input until
// it is made. Short lines, some buffers of them:
std::string shortLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "line " + std::to_string(i) + "\r\n";
    return lines;
}
std::string severalBuffers() { return shortLines(40'000); }
// Short lines around one line longer than two of the pass's buffers, which
// is measured first and read again after.
std::string aLongLine() {
    return shortLines(1000) + std::string(300'000, 'A') + "\r\n" + shortLines(1000);
}
// Where the long line starts, and a place in its middle.
const std::size_t kLongLineStart = aLongLine().find('A');
const off_t kIntoTheLongLine = static_cast<off_t>(kLongLineStart) + 150'000;

// What the pass makes of `plain` for Morvale II.
std::string enciphered(const std::string& plain) {
    std::string expected;
    for (const std::string& line : reference::cipherLines(plain)) {
        const int shift =
            reference::gameShift(tessolin::kMorvaleII, reference::lineKey(line.size()),
                                 tessolin::kMorvaleIIOffset, tessolin::kJessamarOffset);
        for (char ch : line) expected += reference::rotate(ch, shift);
        expected += "\r\n";
    }
    return expected;
}

// Writes `bytes` at `offset` of the file in place.
void writeInPlace(const fs::path& file, off_t offset, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}
void cutTo(const fs::path& file, off_t size) { ASSERT_EQ(::truncate(file.c_str(), size), 0); }

class ChangingInputRun : public TessolinRun {
protected:
    // Runs the program with the `nth` call `call` on its input held,
    // changes the input meanwhile, and lets the call go on.
    Outcome runChanging(const std::string& answers, const char* call, int nth,
                        const std::function<void(const fs::path&)>& change) {
        const fs::path input = dir_ / "plain.dat";
        test_support::HeldCall hold(dir_.string() + ".hold", input, call, nth);
        auto running =
            std::async(std::launch::async, [&] { return run(answers, "", hold.environment()); });
        const bool held = hold.waitUntilHeld(running);
        EXPECT_TRUE(held) << "the program did not make that call";
        if (held) {
            EXPECT_TRUE(test_support::changeUntilSeen(input.string(), [&] { change(input); }));
            hold.release();
        }
        return running.get();
    }
};

struct ChangeCase {
    const char* name;
    std::string (*input)();
    const char* call;  // the call on the input held while the change is made
    int nth;
    std::function<void(const fs::path&)> change;  // the same bytes each time
    bool outputExists;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeRun : public ChangingInputRun,
                  public ::testing::WithParamInterface<std::tuple<ChangeCase, Way>> {
protected:
    ChangeRun() { way_ = std::get<1>(GetParam()); }
};

// Whatever changed and wherever, the run fails with the input named, and
// puts nothing in place: the old output stays, or none is made.
TEST_P(ChangeRun, NothingIsPutInPlace) {
    if (launchedElsewhere()) GTEST_SKIP() << "a program of this system's own, preloaded";
    const ChangeCase& c = std::get<0>(GetParam());
    writeFile(dir_ / "plain.dat", c.input());
    if (c.outputExists) writeFile(dir_ / "out.dat", kOld);
    const Outcome result = runChanging("plain.dat\nout.dat\n1\n2\n", c.call, c.nth, c.change);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tessolin: 'plain.dat' changed while it was read\n");
    EXPECT_EQ(result.out, shown(kBanner + kGameQuestion));
    if (c.outputExists) {
        EXPECT_TRUE(readFile(dir_ / "out.dat") == kOld) << "the old output is gone";
    }
    const std::set<std::string> names = c.outputExists
                                            ? std::set<std::string>{"out.dat", "plain.dat"}
                                            : std::set<std::string>{"plain.dat"};
    EXPECT_EQ(namesIn(dir_), withRunFiles(names));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeRun,
    ::testing::Combine(
        ::testing::Values(
            // Measured, the long line is read again; a line feed written into
            // it before that would cut it in two with its old shift.
            ChangeCase{"LineFeedIntoTheLongLineBeforeItIsReadAgain", aLongLine, "pread", 1,
                       [](const fs::path& in) { writeInPlace(in, kIntoTheLongLine, "\n"); }, true},
            // The second read is held: the pass has read one buffer.
            ChangeCase{"BytesBeforeTheReadPosition", severalBuffers, "read", 2,
                       [](const fs::path& in) { writeInPlace(in, 20, "CHANGED"); }, true},
            ChangeCase{"BytesAfterTheReadPosition", severalBuffers, "read", 2,
                       [](const fs::path& in) { writeInPlace(in, 300'000, "CHANGED"); }, false},
            ChangeCase{"CutShorterThanWhatWasRead", severalBuffers, "read", 2,
                       [](const fs::path& in) { cutTo(in, 50'000); }, true}),
        kBothWays),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + wayName(std::get<1>(test.param));
    });

class ChangeToStandardOutputRun : public ChangingInputRun,
                                  public ::testing::WithParamInterface<Way> {
protected:
    ChangeToStandardOutputRun() { way_ = GetParam(); }
};

// A long line is looked at again before it is read again: a change made
// since it was measured puts none of its bytes on standard output, where
// nothing can be taken back. What came out before is the old input's.
TEST_P(ChangeToStandardOutputRun, NoBytesOfTheChangedLineComeOut) {
    if (launchedElsewhere()) GTEST_SKIP() << "a program of this system's own, preloaded";
    const std::string plain = aLongLine();
    writeFile(dir_ / "plain.dat", plain);
    // The second look at the input: the first was at its open.
    const Outcome result =
        runChanging("plain.dat\n/dev/stdout\n1\n2\n", "fstat", 2,
                    [](const fs::path& in) { writeInPlace(in, kIntoTheLongLine, "\n"); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tessolin: 'plain.dat' changed while it was read\n");
    const std::string dialogue = shown(kBanner + kGameQuestion);
    ASSERT_TRUE(result.out.starts_with(dialogue));
    const std::string text = result.out.substr(dialogue.size());
    const std::string before = enciphered(plain.substr(0, kLongLineStart));
    EXPECT_LE(text.size(), before.size()) << "bytes of the long line came out";
    EXPECT_TRUE(before.starts_with(text)) << "what came out is not the old input's";
}

INSTANTIATE_TEST_SUITE_P(Ways, ChangeToStandardOutputRun, kBothWays,
                         [](const auto& test) { return wayName(test.param); });
#endif

// Which game a file is enciphered for, as --identify, -g auto and the
// options' guard tell it. The folder holds notes.txt (plain text), its
// pass for each game (q.dat, m.dat, j.dat), a file too short to tell
// (short.dat), lines of 95 characters (wide.dat, the same plain and for
// Quendric), random bytes (random.bin), an empty file, a table of digits
// between semicolons (table.txt) and a file of one line longer than the
// sample (oneline.dat).
// The pass's own bytes for an input are test_support::passed().
using test_support::enciphered;
using test_support::kNotes;
using test_support::passed;

// CR LF line ends, as every output has.
std::string crlf(const std::string& text) {
    return passed(tessolin::CipherDirection::encrypt, 0, text);
}

class IdentifyRun : public StreamCommandRun {
protected:
    void SetUp() override {
        StreamCommandRun::SetUp();
        writeFile(dir_ / "notes.txt", kNotes);
        writeFile(dir_ / "q.dat", enciphered(kNotes, tessolin::kQuendric));
        writeFile(dir_ / "m.dat", enciphered(kNotes, tessolin::kMorvaleII));
        writeFile(dir_ / "j.dat", enciphered(kNotes, tessolin::kJessamar));
        writeFile(dir_ / "short.dat", "Harlow 120 85\r\n");
        std::string flat = kNotes;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        std::string wide;
        for (std::size_t at = 0; at + 95 <= flat.size(); at += 95)
            wide += flat.substr(at, 95) + "\n";
        writeFile(dir_ / "wide.dat", enciphered(wide, tessolin::kQuendric));
        std::mt19937 random(7);
        std::string bytes(3000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        writeFile(dir_ / "random.bin", bytes);
        writeFile(dir_ / "empty.dat", "");
        writeFile(dir_ / "old.dat", kOld);
        writeFile(dir_ / "table.txt", generated_tables::kSemicolonDigits);
        std::string line;
        while (line.size() < 100000) line += "Harlow 120 85, Brenn 96 70; ";
        writeFile(dir_ / "oneline.dat", enciphered(line + "\n", tessolin::kMorvaleII));
    }
};

// The verdicts, one line a file in the order given; a file that cannot be
// read is said on standard error and the others are still read.
struct IdentifyCase {
    const char* name;
    std::string command;
    std::string out;
    std::string err;
    int status;
    bool linuxOnly = false;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class IdentifyVerdicts : public IdentifyRun, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyVerdicts, OneLineAFile) {
    const IdentifyCase& c = GetParam();
    if (c.linuxOnly && launchedElsewhere()) {
        GTEST_SKIP() << "two failures said, in the words of a system of its own";
    }
    const Outcome result = runCommand(c.command);
    EXPECT_EQ(result.out, c.out);
    expectMessage(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IdentifyVerdicts,
    ::testing::Values(
        IdentifyCase{"EveryReading", "T --identify notes.txt q.dat m.dat j.dat",
                     "notes.txt: plain text (next best: enciphered for Jessamar)\n"
                     "q.dat: enciphered for Quendric (next best: plain text)\n"
                     "m.dat: enciphered for Morvale II (next best: enciphered for Quendric)\n"
                     "j.dat: enciphered for Jessamar (next best: enciphered for Morvale II)\n",
                     "", 0},
        IdentifyCase{"NotRecognised", "T --identify short.dat wide.dat random.bin empty.dat",
                     "short.dat: not recognised (too short)\n"
                     "wide.dat: not recognised (plain text or enciphered for Quendric)\n"
                     "random.bin: not recognised (not text)\n"
                     "empty.dat: not recognised (too short)\n",
                     "", 0},
        IdentifyCase{"ATableAndALongLine", "T --identify table.txt oneline.dat",
                     "table.txt: plain text (next best: enciphered for Quendric)\n"
                     "oneline.dat: not recognised (a line longer than the 64 KiB sample)\n",
                     "", 0},
        IdentifyCase{"StandardInput", "T --identify < j.dat",
                     "-: enciphered for Jessamar (next best: enciphered for Morvale II)\n", "", 0},
        IdentifyCase{"StandardInputNamedAmongFiles", "cat m.dat | T --identify notes.txt -",
                     "notes.txt: plain text (next best: enciphered for Jessamar)\n"
                     "-: enciphered for Morvale II (next best: enciphered for Quendric)\n",
                     "", 0},
        IdentifyCase{"AfterTheOptionsEnd", "cp j.dat ./-j.dat && T --identify -- -j.dat",
                     "-j.dat: enciphered for Jessamar (next best: enciphered for Morvale II)\n", "",
                     0},
        IdentifyCase{"UnreadableFilesAmongOthers", "T --identify missing.dat q.dat .",
                     "q.dat: enciphered for Quendric (next best: plain text)\n",
                     "tessolin: cannot open 'missing.dat': No such file or directory\n"
                     "tessolin: cannot read '.': Is a directory\n",
                     1, true},
        IdentifyCase{"MissingFile", "T --identify missing.dat", "",
                     "tessolin: cannot open 'missing.dat': No such file or directory\n", 1},
        IdentifyCase{"NonAsciiName",
                     "cp m.dat 'donn\u00e9es \u65e5\u672c.dat' && T --identify 'donn\u00e9es "
                     "\u65e5\u672c.dat'",
                     "donn\u00e9es \u65e5\u672c.dat: enciphered for Morvale II (next best: "
                     "enciphered for Quendric)\n",
                     "", 0}),
    [](const auto& test) { return std::string(test.param.name); });

// The options' refusals: status 1, the message, nothing on standard output
// and no output file made or changed.
struct RefusalCase {
    const char* name;
    std::string options;  // before the input and the output
    std::string input;
    std::string err;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalRun : public IdentifyRun,
                   public ::testing::WithParamInterface<std::tuple<RefusalCase, bool>> {};

TEST_P(RefusalRun, WritesNothing) {
    const auto& [c, fromPipe] = GetParam();
    const Outcome result = fromPipe
                               ? runCommand("cat " + c.input + " | T " + c.options + " - old.dat")
                               : runCommand("T " + c.options + " " + c.input + " old.dat");
    const std::string name = fromPipe ? "the standard input" : "'" + c.input + "'";
    EXPECT_EQ(result.err, "tessolin: " + name + c.err + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(dir_ / "old.dat"), kOld);
    // To standard output, too, nothing.
    const Outcome filter = runCommand("T " + c.options + " < " + c.input);
    EXPECT_EQ(filter.status, 1);
    EXPECT_EQ(filter.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalRun,
    ::testing::Combine(
        ::testing::Values(
            RefusalCase{"AnotherGame", "-d -g 2", "j.dat",
                        " looks enciphered for Jessamar, not for Morvale II (--force deciphers it "
                        "anyway)"},
            RefusalCase{"PlainTextDeciphered", "-d --game=morvale2", "notes.txt",
                        " looks like plain text, not enciphered for Morvale II (--force deciphers "
                        "it anyway)"},
            RefusalCase{"EncipheredAgain", "-e -g 1", "j.dat",
                        " looks enciphered for Jessamar already (--force enciphers it anyway)"},
            RefusalCase{"AutoOnPlainText", "-d -g auto", "notes.txt",
                        " looks like plain text, not enciphered (-g GAME --force deciphers it "
                        "anyway)"},
            RefusalCase{"AutoTooShort", "-d -g auto", "short.dat",
                        " is too short to tell which game it is enciphered for (-g GAME "
                        "deciphers it)"},
            RefusalCase{"AutoUndecided", "-d -g Auto", "wide.dat",
                        " could be plain text or enciphered for Quendric (-g GAME deciphers it)"},
            RefusalCase{"AutoNotText", "-d -g auto", "random.bin",
                        " does not look like text (-g GAME deciphers it)"},
            RefusalCase{"AutoPlainTable", "-d -g auto", "table.txt",
                        " looks like plain text, not enciphered (-g GAME --force deciphers it "
                        "anyway)"},
            RefusalCase{"AutoLongLine", "-d -g auto", "oneline.dat",
                        " has a line longer than the 64 KiB read to tell which game it is "
                        "enciphered for (-g GAME deciphers it)"}),
        ::testing::Bool()),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) +
               (std::get<1>(test.param) ? "FromAPipe" : "FromAFile");
    });

// What the checks let through, and the bytes of it: the pass's own.
struct LetThroughCase {
    const char* name;
    std::string command;  // writes out.dat
    std::string input;
    tessolin::CipherDirection direction;
    std::int32_t game;  // the pass's game
};

void PrintTo(const LetThroughCase& c, std::ostream* os) { *os << c.name; }

class LetThroughRun : public IdentifyRun, public ::testing::WithParamInterface<LetThroughCase> {};

TEST_P(LetThroughRun, PassesAsTold) {
    const LetThroughCase& c = GetParam();
    const Outcome result = runCommand(c.command);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), passed(c.direction, c.game, readFile(dir_ / c.input)));
}

constexpr auto kDecipher = tessolin::CipherDirection::decrypt;
constexpr auto kEncipher = tessolin::CipherDirection::encrypt;

INSTANTIATE_TEST_SUITE_P(
    Commands, LetThroughRun,
    ::testing::Values(
        LetThroughCase{"AutoFromAFile", "T -d -g auto j.dat out.dat", "j.dat", kDecipher, 3},
        LetThroughCase{"AutoFromAPipe", "cat m.dat | T -d -g auto > out.dat", "m.dat", kDecipher,
                       2},
        LetThroughCase{"AutoQuendric", "T -g auto -d < q.dat > out.dat", "q.dat", kDecipher, 1},
        LetThroughCase{"TheGameItLooksEncipheredFor", "T -d -g 3 j.dat out.dat", "j.dat", kDecipher,
                       3},
        LetThroughCase{"PlainTextEnciphered", "T -e -g 2 notes.txt out.dat", "notes.txt", kEncipher,
                       2},
        LetThroughCase{"PlainTableEnciphered", "T -e -g 1 table.txt out.dat", "table.txt",
                       kEncipher, 1},
        // Not recognised: never refused when the game is given.
        LetThroughCase{"ShortFileDeciphered", "T -d -g 1 short.dat out.dat", "short.dat", kDecipher,
                       1},
        LetThroughCase{"UndecidedFileDeciphered", "T -d -g 2 wide.dat out.dat", "wide.dat",
                       kDecipher, 2},
        LetThroughCase{"RandomBytesEnciphered", "T -e -g 3 random.bin out.dat", "random.bin",
                       kEncipher, 3},
        // --force: no check.
        LetThroughCase{"ForcedToAnotherGame", "T -d -g 2 --force j.dat out.dat", "j.dat", kDecipher,
                       2},
        LetThroughCase{"ForcedToEncipherAgain", "T --force -e -g 1 < j.dat > out.dat", "j.dat",
                       kEncipher, 1},
        LetThroughCase{"ForcedPlainTextDeciphered", "T -d -g 3 --force notes.txt out.dat",
                       "notes.txt", kDecipher, 3}),
    [](const auto& test) { return std::string(test.param.name); });

// The sample is kept and passed on: an input far longer than it, with a
// line across its end and a line longer than the pass's buffer, comes out
// whole, from a file and from a pipe.
TEST_F(IdentifyRun, AutoDeciphersAllOfALongInputReadOnce) {
    std::string plain;
    for (int i = 0; plain.size() < 3 * tessolin::kIdentifySampleSize; ++i) {
        plain += std::to_string(i) + ": " + kNotes.substr(static_cast<std::size_t>(i) % 500);
        if (i == 40) plain += std::string(tessolin::kStreamBufferSize + 10, 'x') + "\n";
    }
    writeFile(dir_ / "long.dat", enciphered(plain, tessolin::kJessamar));
    for (const std::string command :
         {"T -d -g auto long.dat out.dat", "cat long.dat | T -d -g auto - out.dat"}) {
        const Outcome result = runCommand(command);
        EXPECT_EQ(result.err, "") << command;
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_TRUE(readFile(dir_ / "out.dat") == crlf(plain)) << command;
    }
}

// The dialogue has no checks: its game is the user's word.
TEST_F(IdentifyRun, TheDialogueDeciphersAsTold) {
    const Outcome result = runCommand("printf 'j.dat\\nout.dat\\n2\\n2\\n' | T");
    EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), passed(kDecipher, 2, readFile(dir_ / "j.dat")));
}

// Names as a script reads them back from --identify's lines: the verdict
// from the right (one of five texts, its reason in parentheses), the name
// before it; a line that starts with a backslash holds the name escaped.
// The script is the README's.
TEST_F(IdentifyRun, AScriptReadsEachNameAndVerdictBack) {
    if (launchedElsewhere()) GTEST_SKIP() << "a line feed in a file name, which Windows refuses";
    fs::copy_file(dir_ / "notes.txt", dir_ / "x: plain text");
    fs::copy_file(dir_ / "j.dat", dir_ / "a\nb\\c: not recognised (too short)");
    const Outcome listed = runCommand(
        "T --identify 'x: plain text' \"$(printf 'a\\nb\\\\c')\"': not recognised (too short)' "
        "q.dat");
    EXPECT_EQ(listed.out,
              "x: plain text: plain text (next best: enciphered for Jessamar)\n"
              "\\a\\nb\\\\c: not recognised (too short): enciphered for Jessamar (next best: "
              "enciphered for Morvale II)\n"
              "q.dat: enciphered for Quendric (next best: plain text)\n");
    writeFile(dir_ / "listed", listed.out);
    const Outcome read = runCommand(
        "sed -E 's/^(.*): (plain text|enciphered for (Quendric|Morvale II|Jessamar)|not "
        "recognised)( \\([^()]*\\))?$/\\2\\t\\1/' listed | while IFS=\"$(printf '\\t')\" read -r "
        "verdict name; do case $name in '\\'*) name=$(printf '%b.' \"${name#?}\"); "
        "name=${name%.};; esac; printf '[%s] [%s]\\n' \"$verdict\" \"$name\"; done");
    EXPECT_EQ(read.out,
              "[plain text] [x: plain text]\n"
              "[enciphered for Jessamar] [a\nb\\c: not recognised (too short)]\n"
              "[enciphered for Quendric] [q.dat]\n");
    EXPECT_EQ(read.status, 0);
}

// Tables of numbers as a user enciphers and deciphers them: -e -g GAME of
// a plain table is never refused, and -d -g auto of the enciphered table
// gives the plain table back or refuses it, never deciphering with
// another game.
TEST_F(IdentifyRun, TablesAreEncipheredAndDecipheredByTheirGame) {
    std::mt19937 random(2718);
    std::size_t refused = 0;
    std::size_t runs = 0;
    for (int i = 0; i < 30; ++i) {
        const generated_tables::Table table =
            i == 0 ? generated_tables::Table{"digits", 24, generated_tables::kSemicolonDigits}
                   : generated_tables::table(random);
        writeFile(dir_ / "plain.txt", table.text);
        for (const std::int32_t game : {1, 2, 3}) {
            const std::string g = std::to_string(game);
            fs::remove(dir_ / "back.dat");
            const Outcome encipher = runCommand("T -e -g " + g + " plain.txt enc.dat");
            EXPECT_EQ(encipher.status, 0) << table.shape << ": " << encipher.err;
            EXPECT_EQ(readFile(dir_ / "enc.dat"), enciphered(table.text, game)) << table.shape;
            const Outcome decipher = runCommand("T -d -g auto enc.dat back.dat");
            ++runs;
            if (decipher.status == 0) {
                EXPECT_EQ(readFile(dir_ / "back.dat"), crlf(table.text))
                    << table.shape << " deciphered with the wrong game for " << g;
            } else {
                ++refused;
                EXPECT_EQ(decipher.status, 1) << table.shape;
                EXPECT_TRUE(decipher.err.starts_with("tessolin: 'enc.dat' "))
                    << table.shape << ": " << decipher.err;
                EXPECT_FALSE(fs::exists(dir_ / "back.dat")) << table.shape;
            }
        }
    }
    std::cout << "-d -g auto refused " << refused << " of " << runs << " enciphered tables\n";
}

// Identification reads the first 64 KiB, not the first KiB: a table whose
// first rows are all zeros (one character, which tells nothing) is told
// by the rows after them.
TEST_F(IdentifyRun, TheSampleReachesPastTheFirstRows) {
    std::string plain;
    while (plain.size() < 4096) plain += "0000000000000000000000\n";
    std::mt19937 random(5);
    for (int row = 0; row < 200; ++row) {
        for (int column = 0; column < 6; ++column) {
            plain += std::to_string(random() % 1000) + (column < 5 ? "," : "\n");
        }
    }
    writeFile(dir_ / "zeros.dat", enciphered(plain, tessolin::kJessamar));
    const Outcome found = runCommand("T --identify zeros.dat");
    EXPECT_TRUE(found.out.starts_with("zeros.dat: enciphered for Jessamar (next best: "))
        << found.out;
    const Outcome back = runCommand("T -d -g auto zeros.dat out.dat");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(readFile(dir_ / "out.dat"), crlf(plain));
}

}  // namespace
