// Marrowby's command line: the folder a press codes, over a real folder tree
// (the program's exit status and messages are checked on the built program
// by the start-up test), and which command lines code without a window.
#include "command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace marrowby {
namespace {

namespace fs = std::filesystem;

using Action = CommandLine::Action;

// One command line and what the parse must make of it. What result means depends on action: a
// folder for run and code, the message for fail, and for help and version an empty message.
struct FolderCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the tree's own path
    // When false, the parse is given an empty path as the current folder. Only rows that need that
    // folder then fail; an absolute argument still runs.
    bool currentFolderKnown;
    Action action;
    std::string result;  // run: the folder below the tree; fail: the message
    // Symbolic links, FIFOs and /dev/null are made and named only on Linux.
    bool onWindows = true;
    // Compared in the run and code rows, so a row that leaves it empty also states that nothing is
    // passed on to the toolkit.
    std::vector<std::string> toolkitArguments = {};  // run: what the toolkit is given
};

// Toolkit options of each kind: with a value after it or after "=", with
// one after "=" alone, with none.
const ToolkitOption kToolkitOptions[] = {{"-style", true, true},
                                         {"-platform", true},
                                         {"-dialogs", false, true},
                                         {"-reverse"}};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name instead
// of its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Must stay above the table that appends it to its messages: objects at namespace scope in one
// file are initialised in the order they are defined.
const std::string kUsageInParentheses =
    "(usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER])";

// Several rows fix an order of precedence. An unknown option is reported even when a missing
// folder stands before it, and help and version win over a folder given first. A toolkit option
// that needs a value takes the next argument whatever it looks like: in "-platform -reverse
// -reverse" the first "-reverse" is the value and the second the option. Toolkit options may start
// with one dash or two and are passed on as typed, in order, but beside --code they are unknown.
// After "--" everything is a folder name, even a toolkit option's.
const FolderCase kFolderCases[] = {
    {"none", {}, true, Action::run, "cwd"},
    {"given", {"@/data"}, true, Action::run, "data"},
    {"relative", {"../data"}, true, Action::run, "data"},
    {"relative_below", {"sub/"}, true, Action::run, "cwd/sub"},
    {"dot", {"."}, true, Action::run, "cwd"},
    {"through_a_link", {"link"}, true, Action::run, "cwd/link", false},
    {"dash_after_end_of_options", {"--", "-dash"}, true, Action::run, "cwd/-dash"},
    {"missing", {"missing"}, true, Action::fail, "marrowby: no such folder: missing"},
    {"below_a_file",
     {"file.txt/sub"},
     true,
     Action::fail,
     "marrowby: no such folder: file.txt/sub"},
    {"a_file", {"file.txt"}, true, Action::fail, "marrowby: not a folder: file.txt"},
    {"a_link_to_a_file",
     {"filelink"},
     true,
     Action::fail,
     "marrowby: not a folder: filelink",
     false},
    {"a_FIFO", {"fifo"}, true, Action::fail, "marrowby: not a folder: fifo", false},
    {"a_device", {"/dev/null"}, true, Action::fail, "marrowby: not a folder: /dev/null", false},
    {"empty", {""}, true, Action::fail, "marrowby: no such folder: \"\""},
    {"two",
     {"sub", "."},
     true,
     Action::fail,
     "marrowby: one folder at most " + kUsageInParentheses},
    {"unknown_option",
     {"-x", "sub"},
     true,
     Action::fail,
     "marrowby: unknown option -x " + kUsageInParentheses},
    {"help", {"sub", "--help"}, true, Action::help, ""},
    {"short_help", {"-h"}, true, Action::help, ""},
    {"no_current_folder_none_given",
     {},
     false,
     Action::fail,
     "marrowby: cannot find the current folder"},
    {"no_current_folder_relative",
     {"sub"},
     false,
     Action::fail,
     "marrowby: cannot find the current folder"},
    {"no_current_folder_absolute", {"@/data"}, false, Action::run, "data"},
    {"unknown_option_after_a_missing_folder",
     {"missing", "--bogus"},
     true,
     Action::fail,
     "marrowby: unknown option --bogus " + kUsageInParentheses},
    {"version", {"sub", "--version"}, true, Action::version, ""},
    {"toolkit_option_with_its_value",
     {"-style", "fusion", "sub"},
     true,
     Action::run,
     "cwd/sub",
     true,
     {"-style", "fusion"}},
    {"toolkit_options_of_every_form",
     {"--style=fusion", "-reverse", "--platform", "offscreen", "-dialogs=none"},
     true,
     Action::run,
     "cwd",
     true,
     {"--style=fusion", "-reverse", "--platform", "offscreen", "-dialogs=none"}},
    {"toolkit_value_that_looks_like_an_option",
     {"-platform", "-reverse", "-reverse", "--", "-dash"},
     true,
     Action::run,
     "cwd/-dash",
     true,
     {"-platform", "-reverse", "-reverse"}},
    {"toolkit_option_before_a_missing_folder",
     {"-style", "fusion", "missing"},
     true,
     Action::fail,
     "marrowby: no such folder: missing"},
    {"toolkit_option_without_its_value",
     {"sub", "-platform"},
     true,
     Action::fail,
     "marrowby: -platform needs a value"},
    {"toolkit_option_in_a_form_it_does_not_take",
     {"-platform=offscreen"},
     true,
     Action::fail,
     "marrowby: unknown option -platform=offscreen " + kUsageInParentheses},
    {"toolkit_value_missing_after_equals_form",
     {"-dialogs"},
     true,
     Action::fail,
     "marrowby: unknown option -dialogs " + kUsageInParentheses},
    {"toolkit_option_after_end_of_options",
     {"--", "-reverse"},
     true,
     Action::fail,
     "marrowby: no such folder: -reverse"},
    {"toolkit_option_with_code",
     {"--code", "1", "-style", "fusion"},
     true,
     Action::fail,
     "marrowby: unknown option -style " + kUsageInParentheses},
    {"code", {"--code=jessamar", "sub"}, true, Action::code, "cwd/sub"},
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one the temporary folder's fixture already has.
class CommandLineFolderTest : public test_support::TempFolderTest,
                              public ::testing::WithParamInterface<FolderCase> {};

// Each row gets a fresh tree with "cwd" as its current folder. That folder is only passed to the
// parse; the process's own working directory is not changed.
TEST_P(CommandLineFolderTest, NamesTheFolderOrSaysWhatIsWrong) {
    const FolderCase& c = GetParam();
#ifdef _WIN32
    if (!c.onWindows) GTEST_SKIP() << "made and named only on Linux";
#endif
    // Resolved first, so that a link on the way to the temporary folder cannot make two spellings
    // of one path, which the comparison as text below would tell apart.
    const fs::path root = fs::canonical(dir_);
    fs::create_directories(root / "cwd" / "sub");
    fs::create_directories(root / "cwd" / "-dash");
    fs::create_directories(root / "data");
    test_support::writeFile(root / "cwd" / "file.txt", "x");
#ifndef _WIN32
    fs::create_directory_symlink(root / "data", root / "cwd" / "link");
    fs::create_symlink(root / "cwd" / "file.txt", root / "cwd" / "filelink");
    // A plain open of a FIFO for reading waits for a writer, so a parse that opened its argument
    // instead of asking for its type would hang on this one.
    ASSERT_EQ(::mkfifo((root / "cwd" / "fifo").c_str(), 0600), 0);
#endif

    // Holds the text the views point into, so it must outlive the parse.
    std::vector<std::string> owned;
    // Taken by copy, since the table is const and the "@" is replaced in place: "@/data" becomes
    // the root followed by "/data".
    for (std::string arg : c.args) {
        if (const std::size_t at = arg.find('@'); at != std::string::npos) {
            arg.replace(at, 1, root.string());
        }
        owned.push_back(arg);
    }
    // Made only once owned is complete: a push_back that reallocates moves the strings, and short
    // ones keep their characters inside the object, so earlier views would dangle.
    const std::vector<std::string_view> views(owned.begin(), owned.end());
    const CommandLine line =
        parseCommandLine(views, c.currentFolderKnown ? root / "cwd" : fs::path(), kToolkitOptions,
                         FileGiven::refuse);
    EXPECT_EQ(line.action, c.action);
    // Holds for every row because FileGiven::refuse is passed: a file is then an error and never a
    // hint.
    EXPECT_TRUE(line.file.empty());
    if (c.action == Action::run || c.action == Action::code) {
        // Compared as text, which also catches a doubled or trailing separator that names the same
        // folder: "sub/" must come back as "cwd/sub". Normalising the expected path folds it and,
        // on Windows, turns its slashes into the system's separator.
        EXPECT_EQ(line.folder.string(), (root / c.result).lexically_normal().string());
        EXPECT_TRUE(line.folder.is_absolute());
        EXPECT_EQ(line.toolkitArguments, c.toolkitArguments);
    } else {
        // For help and version the expected text is empty, so this also checks that they carry no
        // message.
        EXPECT_EQ(line.message, c.result);
    }
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, CommandLineFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A file named to the window, as Explorer names one dropped on its icon:
// the folder that holds it, by the path given (a link is not followed to
// its target's folder), and its name for the hint. --code takes folders
// alone, and what is neither a folder nor a regular file is refused.
struct FileGivenCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the tree's own path
    Action action;
    std::string folder;  // run: below the tree; fail: the message
    std::string file;    // run: the file's name, or none
    bool onWindows = true;
};

void PrintTo(const FileGivenCase& c, std::ostream* os) { *os << c.name; }

// A run row with an empty file name means a folder was given, so there is nothing to hint at. The
// row with --code is parsed with FileGiven::itsFolder like the others and must still refuse the
// file. A missing name is reported as a missing folder, since nothing there tells which was meant.
const FileGivenCase kFileGivenCases[] = {
    {"relative", {"file.txt"}, Action::run, "cwd", "file.txt"},
    {"absolute", {"@/cwd/sub/notes é.dat"}, Action::run, "cwd/sub", "notes é.dat"},
    {"through_dots", {"sub/../file.txt"}, Action::run, "cwd", "file.txt"},
    {"a_folder", {"sub"}, Action::run, "cwd/sub", ""},
    {"a_link_to_a_file", {"filelink"}, Action::run, "cwd", "filelink", false},
    {"a_FIFO", {"fifo"}, Action::fail, "marrowby: not a folder: fifo", "", false},
    {"with_code",
     {"--code", "2", "file.txt"},
     Action::fail,
     "marrowby: not a folder: file.txt",
     ""},
    {"missing", {"missing.dat"}, Action::fail, "marrowby: no such folder: missing.dat", ""},
};

class FileGivenTest : public test_support::TempFolderTest,
                      public ::testing::WithParamInterface<FileGivenCase> {};

TEST_P(FileGivenTest, CodesTheFolderThatHoldsIt) {
    const FileGivenCase& c = GetParam();
#ifdef _WIN32
    if (!c.onWindows) GTEST_SKIP() << "made and named only on Linux";
#endif
    const fs::path root = fs::canonical(dir_);
    fs::create_directories(root / "cwd" / "sub");
    test_support::writeFile(root / "cwd" / "file.txt", "x");
    // Built from UTF-8 with the letter escaped, so the name is the same however the compiler reads
    // the source. A narrow string would be taken in the system's code page on Windows.
    test_support::writeFile(root / "cwd" / "sub" / fs::path(u8"notes \u00e9.dat"), "x");
#ifndef _WIN32
    fs::create_directories(root / "elsewhere");
    test_support::writeFile(root / "elsewhere" / "target.txt", "x");
    // The target has another folder and another name than the link, so following the link would
    // show in both the folder and the file compared below.
    fs::create_symlink(root / "elsewhere" / "target.txt", root / "cwd" / "filelink");
    ASSERT_EQ(::mkfifo((root / "cwd" / "fifo").c_str(), 0600), 0);
#endif
    std::vector<std::string> owned;
    for (std::string arg : c.args) {
        if (const std::size_t at = arg.find('@'); at != std::string::npos) {
            // The rows hold UTF-8, so the root must be inserted as UTF-8 too; string() could give
            // another encoding on Windows and mix two in one argument. The copy is needed because
            // a u8string does not convert to std::string.
            const std::u8string rootName = root.u8string();
            arg.replace(at, 1, std::string(rootName.begin(), rootName.end()));
        }
        owned.push_back(arg);
    }
    const std::vector<std::string_view> views(owned.begin(), owned.end());
    const CommandLine line =
        parseCommandLine(views, root / "cwd", kToolkitOptions, FileGiven::itsFolder);
    EXPECT_EQ(line.action, c.action);
    if (c.action == Action::run) {
        // Normalising folds the expected path only. For "sub/../file.txt" the parse itself must
        // drop the dots and give "cwd".
        EXPECT_EQ(line.folder, (root / c.folder).lexically_normal());
        const std::u8string file = line.file.u8string();
        EXPECT_EQ(std::string(file.begin(), file.end()), c.file);
    } else {
        EXPECT_EQ(line.message, c.folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FileGivenTest, ::testing::ValuesIn(kFileGivenCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Explorer names a dropped file so on Windows alone.
TEST(FileGiven, IsItsFolderOnWindowsAlone) {
#ifdef _WIN32
    // The parses above pass their choice explicitly, which lets both ways be tested on either
    // system; this checks the one the build selects.
    EXPECT_EQ(kFileGiven, FileGiven::itsFolder);
#else
    EXPECT_EQ(kFileGiven, FileGiven::refuse);
#endif
}

struct WithoutWindowCase {
    const char* name;
    // Views suffice here, unlike in the tables above: they point at string literals, which live as
    // long as the program, and no "@" is replaced.
    std::vector<std::string_view> args;
    bool withoutWindow;
};

void PrintTo(const WithoutWindowCase& c, std::ostream* os) { *os << c.name; }

// The option alone decides. A missing or unknown game still counts as coding without a window,
// while "--codes", which merely begins with the same letters, does not.
const WithoutWindowCase kWithoutWindowCases[] = {
    {"nothing", {}, false},
    {"a_folder", {"games"}, false},
    {"code_and_a_game", {"--code", "quendric", "games"}, true},
    {"code_without_a_game", {"--code"}, true},
    {"code_with_equals", {"--code=3"}, true},
    {"code_with_a_wrong_game", {"--code=tetris"}, true},
    {"another_option", {"--codes"}, false},
    {"help", {"--help"}, false},
};

class WithoutWindowTest : public ::testing::TestWithParam<WithoutWindowCase> {};

TEST_P(WithoutWindowTest, IsToldByTheCodeOption) {
    const WithoutWindowCase& c = GetParam();
    // The arguments are all it is given, so the answer needs neither a current folder nor a look
    // at the disk.
    EXPECT_EQ(codesWithoutWindow(c.args), c.withoutWindow);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WithoutWindowTest, ::testing::ValuesIn(kWithoutWindowCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The toolkit's options are listed from the table the window takes them
// by, each with what it takes; a window without a toolkit lists none.
TEST(HelpText, IsTheUsageLineThenWhatTheProgramDoes) {
    const std::string help = helpText(kToolkitOptions, "Exit status: ...\n");
    // One character more than the usage is compared, so that the line must end there and not
    // merely begin with it.
    EXPECT_EQ(help.substr(0, kUsage.size() + 1), std::string(kUsage) + "\n");
    EXPECT_NE(help.find("\nWith --code GAME it codes them for GAME at once, without a window:\n"),
              std::string::npos);
    EXPECT_NE(help.find("\n  --version "), std::string::npos);
    // An option that takes its value both ways, as -style does, is listed in the form with a
    // space; "=" is shown just for -dialogs, which takes no other. The names keep the table's
    // order.
    EXPECT_NE(help.find("\n  -style VALUE, -platform VALUE, -dialogs=VALUE, -reverse.\n"),
              std::string::npos)
        << help;
    // The caller's own text closes the help, set off by a blank line.
    EXPECT_TRUE(help.ends_with("\n\nExit status: ...\n")) << help;
    EXPECT_EQ(helpText({}, "").find("toolkit"), std::string::npos);
}

TEST(VersionText, NamesTheProgramAndItsVersion) {
    EXPECT_TRUE(versionText().starts_with("marrowby 1.")) << versionText();
    // Finding the first newline in the last place shows both that the text ends with one and that
    // it is a single line.
    EXPECT_EQ(versionText().find('\n'), versionText().size() - 1);
}

}  // namespace
}  // namespace marrowby
