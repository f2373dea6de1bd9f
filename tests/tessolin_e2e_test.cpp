// Runs the built tessolin as a user does: answers piped to its standard
// input, in a folder of its own.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

using test_support::readFile;
using test_support::writeFile;

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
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

class TessolinRun : public test_support::TempFolderTest {
protected:
    // `setup` runs in the shell first (limits, traps); `wrapper` goes before
    // the program (another user, say).
    Outcome run(const std::string& answers, const std::string& setup = "",
                const std::string& wrapper = "") {
        writeFile(dir_ / ".answers", answers);
        const std::string command = "cd '" + dir_.string() + "' && " + setup + " cat .answers | " +
                                    wrapper + " " + launcher() + " > .stdout 2> .stderr";
        const int raw = std::system(command.c_str());
        Outcome result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readFile(dir_ / ".stdout");
        result.err = readFile(dir_ / ".stderr");
        return result;
    }
};

TEST_F(TessolinRun, EnciphersAndDeciphersWithTheWholeDialogue) {
    writeFile(dir_ / "plain.dat", "abc\nHello, World!\r\n\nlast");
    Outcome encrypt = run("plain.dat\nsecret.dat\n1\n1\n");
    EXPECT_EQ(encrypt.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(encrypt.err, "");
    EXPECT_EQ(encrypt.status, 0);
    EXPECT_EQ(readFile(dir_ / "secret.dat"), "def\r\nUryy|9-d| yq.\r\n\r\npewx\r\n");

    Outcome decrypt = run("secret.dat\nback.dat\n2\n1\n");
    EXPECT_EQ(decrypt.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(decrypt.status, 0);
    EXPECT_EQ(readFile(dir_ / "back.dat"), "abc\r\nHello, World!\r\n\r\nlast\r\n");
}

class GoldenRun : public TessolinRun, public ::testing::WithParamInterface<const char*> {};

// The enciphered files under data/ were made once and are the file format:
// each game's output must match its file byte for byte, and decipher back.
TEST_P(GoldenRun, EnciphersToTheCheckedInFileAndBack) {
    const std::string game = GetParam();
    const fs::path data = TESSOLIN_TEST_DATA;
    const std::string plain = readFile(data / "plain.dat");
    const std::string golden = readFile(data / ("game" + game + ".dat"));
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(golden.size(), plain.size());
    writeFile(dir_ / "plain.dat", plain);
    writeFile(dir_ / "golden.dat", golden);

    const Outcome encrypt = run("plain.dat\nsecret.dat\n1\n" + game + "\n");
    EXPECT_EQ(encrypt.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(encrypt.status, 0);
    EXPECT_TRUE(readFile(dir_ / "secret.dat") == golden) << "game " << game;

    const Outcome decrypt = run("golden.dat\nback.dat\n2\n" + game + "\n");
    EXPECT_EQ(decrypt.status, 0);
    EXPECT_TRUE(readFile(dir_ / "back.dat") == plain) << "game " << game;
}

INSTANTIATE_TEST_SUITE_P(Games, GoldenRun, ::testing::Values("1", "2", "3"));

TEST_F(TessolinRun, ExistingLongerOutputIsReplacedWhole) {
    writeFile(dir_ / "plain.dat", "abc\n");
    writeFile(dir_ / "out.dat", std::string(100000, 'o') + "\r\n");
    const Outcome result = run("plain.dat\nout.dat\n1\n1\n");
    EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir_ / "out.dat"), "def\r\n");
}

TEST_F(TessolinRun, RoundTripsGeneratedFilesForEveryGame) {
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
                                           NoPassCase{"Overflow", "plain.dat\nout.dat\n4294967297\n"},
                                           NoPassCase{"NoInput", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TessolinRun, GameOutsideTheListCopiesTheLines) {
    writeFile(dir_ / "plain.dat", "abc\nxyz~\n");
    for (const char* game : {"0", "4", "-1", "Quendric"}) {
        const Outcome result = run(std::string("plain.dat\nout.dat\n1\n") + game + "\n");
        EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(readFile(dir_ / "out.dat"), "abc\r\nxyz~\r\n") << game;
    }
}

TEST_F(TessolinRun, FileNamesAreTakenWholeAsTyped) {
    const std::string thirteen = "thirteen.char";  // exactly 13 characters
    const std::string longName = "a rather long input file name.dat";
    const std::string spaced = " out put ";
    writeFile(dir_ / thirteen, "abc\n");
    writeFile(dir_ / longName, "abc\n");
    EXPECT_EQ(run(thirteen + "\r\n" + spaced + "\n1\n1\n").status, 0);
    EXPECT_EQ(readFile(dir_ / spaced), "def\r\n");
    const Outcome result = run(longName + "\nan output name longer than thirteen\n1\n1\n");
    EXPECT_EQ(result.out, kBanner + kGameQuestion + kClosing);
    EXPECT_EQ(readFile(dir_ / "an output name longer than thirteen"), "def\r\n");
}

TEST_F(TessolinRun, RefusesToWriteOverItsOwnInput) {
    writeFile(dir_ / "plain.dat", "abc\n");
    fs::create_hard_link(dir_ / "plain.dat", dir_ / "hard.dat");
    fs::create_symlink("plain.dat", dir_ / "soft.dat");
    for (const char* output : {"plain.dat", "./plain.dat", "hard.dat", "soft.dat"}) {
        const Outcome result = run(std::string("plain.dat\n") + output + "\n1\n1\n");
        EXPECT_EQ(result.out, kBanner + kGameQuestion) << output;
        EXPECT_EQ(result.err,
                  std::string("The input file and the output file are the same file: ") +
                      output + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(readFile(dir_ / "plain.dat"), "abc\n") << output;
    }
}

struct FailureCase {
    const char* name;
    std::string answers;
    std::string setup;  // shell commands run before the program
    std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureRun : public TessolinRun, public ::testing::WithParamInterface<FailureCase> {};

// The message comes after the game question, the closing lines do not, and
// an output that was there before is left as it was.
TEST_P(FailureRun, ReportsAndLeavesTheOutputAlone) {
    const FailureCase& c = GetParam();
    writeFile(dir_ / "plain.dat", std::string(20000, 'p') + "\n");
    writeFile(dir_ / "old.dat", "previous content\r\n");
    fs::create_directory(dir_ / "folder");
    const Outcome result = run(c.answers, c.setup);
    EXPECT_EQ(result.out, kBanner + kGameQuestion);
    EXPECT_EQ(result.err, c.err);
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
    ::testing::Values(
        FailureCase{"MissingInput", "missing.dat\nout.dat\n1\n2\n", "",
                    "File could not be opened.\n"},
        FailureCase{"EmptyInputName", "\nout.dat\n1\n2\n", "", "File could not be opened.\n"},
        FailureCase{"OutputInMissingFolder", "plain.dat\nno/such/folder/out.dat\n1\n2\n", "",
                    "File could not be opened.\n"},
        FailureCase{"FolderAsOutput", "plain.dat\nfolder\n1\n2\n", "",
                    "File could not be opened.\n"},
        FailureCase{"FolderAsInput", "folder\nout.dat\n1\n1\n", "",
                    "Input file folder could not be read: Is a directory\n"},
        FailureCase{"FullDisk", "plain.dat\n/dev/full\n1\n1\n", "",
                    "Output file /dev/full could not be written: No space left on device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TessolinRun, EmptyInputGivesEmptyOutput) {
    writeFile(dir_ / "plain.dat", "");
    const Outcome result = run("plain.dat\nout.dat\n1\n3\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out.dat"));
    EXPECT_EQ(readFile(dir_ / "out.dat"), "");
}

}  // namespace
