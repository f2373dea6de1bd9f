/*
 * Runs parseCommandLine over tables of argument lists and compares the CommandLine it returns,
 * field by field, with what each row expects. Each table is a struct of arguments and expected
 * values, a fixture parameterised by it, one TEST_P that does the comparing and an instantiation
 * that holds the rows. The tables are split by outcome: a cipher pass, a refusal, identification,
 * the edit command and a lone file. The tests check action first or branch on the expected one,
 * since it settles which other fields a row speaks for.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolin {
namespace {

using Action = CommandLine::Action;

// Leaves out the LoneFile argument, so these rows get what parseCommandLine does without one. The
// {"plain.dat"} row in WrongOptions expects a refusal there with no platform condition.
CommandLine parse(const std::vector<std::string_view>& args) { return parseCommandLine(args); }

// The views in args point at string literals, which live as long as the program, so GoogleTest may
// copy and keep the rows freely. A row built from a temporary std::string would dangle.
struct PassCase {
    std::vector<std::string_view> args;
    CipherDirection direction;
    // 0 goes with identifyGame: the command line named no fixed game.
    std::int32_t game;
    std::string input;
    std::string output;
    // The defaults let most rows stop after output. The values are positional, so a row that sets
    // force must write identifyGame too, as the {"--force", "-e", "-g1", "in.dat"} row does with
    // false, true.
    bool identifyGame = false;
    bool force = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PassCase. The brackets keep empty words and spaces visible: {"-e", "-g", "2", "", " out "}
// prints as [-e][-g][2][][ out ].
void PrintTo(const PassCase& c, std::ostream* os) {
    for (std::string_view arg : c.args) *os << '[' << arg << ']';
}

class PassOptions : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassOptions, NameOnePass) {
    const PassCase& c = GetParam();
    const CommandLine line = parse(c.args);
    // Stops here on a wrong action, since the fields below say nothing useful then, and prints the
    // parser's message to show why it refused.
    ASSERT_EQ(line.action, Action::pass) << line.message;
    EXPECT_EQ(line.direction, c.direction);
    EXPECT_EQ(line.game, c.game);
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.identifyGame, c.identifyGame);
    EXPECT_EQ(line.force, c.force);
}

constexpr auto kEncrypt = CipherDirection::encrypt;
constexpr auto kDecrypt = CipherDirection::decrypt;

// The first file name is the input and the second the output, and each one left out comes back as
// "-": {"--decrypt", "--game", "2", "in.dat"} gives input "in.dat" and output "-". Quendric,
// morvale2 and jessamar come back as 1, 2 and 3. Where -g is repeated the last one counts, so "-g
// auto -g 3" gives game 3 and identifyGame must be false again.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PassOptions,
    ::testing::Values(
        PassCase{{"-e", "-g", "1"}, kEncrypt, 1, "-", "-"},
        PassCase{{"--decrypt", "--game", "2", "in.dat"}, kDecrypt, 2, "in.dat", "-"},
        PassCase{{"-d", "-g3", "in.dat", "out.dat"}, kDecrypt, 3, "in.dat", "out.dat"},
        PassCase{{"--game=Jessamar", "--encrypt", "-", "out.dat"}, kEncrypt, 3, "-", "out.dat"},
        // Options and files in any order, an option twice, and names in any case.
        PassCase{
            {"in.dat", "-g", "QUENDRIC", "out.dat", "-e", "-e"}, kEncrypt, 1, "in.dat", "out.dat"},
        PassCase{{"-d", "-g", "morvale2", "-g", "mOrVaLe2"}, kDecrypt, 2, "-", "-"},
        // After "--" a name may start with "-"; "-" itself is a stream anywhere.
        PassCase{{"-e", "-g", "1", "--", "-x.dat", "--"}, kEncrypt, 1, "-x.dat", "--"},
        PassCase{{"-e", "-g", "2", "", " out "}, kEncrypt, 2, "", " out "},
        // The game the input is identified as, and the pass without a check.
        PassCase{{"-d", "-g", "auto", "in.dat"}, kDecrypt, 0, "in.dat", "-", true},
        PassCase{{"--game=AUTO", "-d"}, kDecrypt, 0, "-", "-", true},
        PassCase{{"-g", "auto", "-g", "3", "-d"}, kDecrypt, 3, "-", "-"},
        PassCase{{"--force", "-e", "-g1", "in.dat"}, kEncrypt, 1, "in.dat", "-", false, true},
        PassCase{{"-d", "-g", "2", "--", "--force"}, kDecrypt, 2, "--force", "-"},
        // Only a first word "edit" is the command.
        PassCase{{"-d", "-g", "2", "edit", "out.dat"}, kDecrypt, 2, "edit", "out.dat"}));

// The message is compared whole, so any change of wording or punctuation in the parser has to be
// made in these rows too.
struct FailCase {
    std::vector<std::string_view> args;
    std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    for (std::string_view arg : c.args) *os << '[' << arg << ']';
}

class WrongOptions : public ::testing::TestWithParam<FailCase> {};

TEST_P(WrongOptions, SayWhatIsWrong) {
    const FailCase& c = GetParam();
    const CommandLine line = parse(c.args);
    // EXPECT rather than ASSERT, so a row that fails on the action still shows its message as
    // well.
    EXPECT_EQ(line.action, Action::fail);
    EXPECT_EQ(line.message, c.message);
}

// Built from kUsage, so a change to the usage text needs no edit here. The "no such game" rows go
// without this tail, as their message already ends with the list of games.
const std::string kUsageTail = "; " + std::string(kUsage);
// Written out by hand, unlike the usage: a game added, renamed or reordered in the parser's
// messages must be changed here as well. The edit table uses it too.
const std::string kGameList = "1, 2, 3, quendric, morvale2, jessamar or auto";

// A row with several faults would pin down which is reported first, so most rows hold just one. In
// {"-e", "--", "-g", "2"} the words after "--" are file names, which leaves the game missing. In
// {"-e", "-g", "1", "a", "b", "c"} two names fit and the third is refused. "01" fails although 1
// is a game, so numbers must match as written, and "-gquendricx" shows that everything after -g is
// taken as the name.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, WrongOptions,
    ::testing::Values(
        FailCase{{"-x"}, "tessolin: unexpected argument '-x'" + kUsageTail},
        FailCase{{"-e", "-g", "1", "--verbose"},
                 "tessolin: unexpected argument '--verbose'" + kUsageTail},
        FailCase{{"--help", "--version"}, "tessolin: unexpected argument '--version'" + kUsageTail},
        FailCase{{"-e", "-g", "1", "--help"},
                 "tessolin: unexpected argument '--help'" + kUsageTail},
        FailCase{{"-e", "-g", "1", "a", "b", "c"},
                 "tessolin: unexpected argument 'c'" + kUsageTail},
        FailCase{{"plain.dat"},
                 "tessolin: -e (encrypt) or -d (decrypt) is missing (to edit FILE: tessolin edit "
                 "FILE)" +
                     kUsageTail},
        FailCase{{""}, "tessolin: -e (encrypt) or -d (decrypt) is missing" + kUsageTail},
        FailCase{{"-g", "1"}, "tessolin: -e (encrypt) or -d (decrypt) is missing" + kUsageTail},
        FailCase{{"-e", "in.dat"}, "tessolin: -g GAME is missing" + kUsageTail},
        FailCase{{"-e", "--", "-g", "2"}, "tessolin: -g GAME is missing" + kUsageTail},
        FailCase{{"-e", "-d", "-g", "1"}, "tessolin: -e and -d cannot go together" + kUsageTail},
        FailCase{{"-e", "-g"}, "tessolin: -g needs a game: " + kGameList + kUsageTail},
        FailCase{{"-e", "--game"}, "tessolin: --game needs a game: " + kGameList + kUsageTail},
        FailCase{{"-e", "-g", "4"}, "tessolin: no such game '4': " + kGameList},
        FailCase{{"-e", "-g", "0"}, "tessolin: no such game '0': " + kGameList},
        FailCase{{"-e", "--game="}, "tessolin: no such game '': " + kGameList},
        FailCase{{"-e", "-g", "01"}, "tessolin: no such game '01': " + kGameList},
        FailCase{{"-e", "-g", "Morvale II"}, "tessolin: no such game 'Morvale II': " + kGameList},
        FailCase{{"-e", "-gquendricx"}, "tessolin: no such game 'quendricx': " + kGameList},
        FailCase{{"-e", "-g", "auto"}, "tessolin: -e cannot go with -g auto" + kUsageTail},
        FailCase{{"-d", "-g", "auto", "--force"},
                 "tessolin: --force cannot go with -g auto" + kUsageTail},
        FailCase{{"-d", "-g", "autox"}, "tessolin: no such game 'autox': " + kGameList},
        // --identify comes first, with file names alone after it.
        FailCase{{"--identify", "-e", "a.dat"}, "tessolin: unexpected argument '-e'" + kUsageTail},
        FailCase{{"-d", "-g", "1", "--identify"},
                 "tessolin: unexpected argument '--identify'" + kUsageTail}));

// Unlike a pass, identification takes any number of names, so the expected result is a list.
struct IdentifyCase {
    std::vector<std::string_view> args;
    std::vector<std::string> files;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) {
    for (std::string_view arg : c.args) *os << '[' << arg << ']';
}

class IdentifyOptions : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyOptions, NameTheFiles) {
    const CommandLine line = parse(GetParam().args);
    ASSERT_EQ(line.action, Action::identify) << line.message;
    // Compares the whole vector, so order and count matter as well as the names.
    EXPECT_EQ(line.files, GetParam().files);
}

// With no names the list is the single entry "-", not an empty one. Only the first "--" ends the
// options: {"--identify", "--", "-e", "--"} yields "-e" and "--" as files.
INSTANTIATE_TEST_SUITE_P(CommandLines, IdentifyOptions,
                         ::testing::Values(IdentifyCase{{"--identify"}, {"-"}},
                                           IdentifyCase{{"--identify", "a.dat", "-", "b c.dat"},
                                                        {"a.dat", "-", "b c.dat"}},
                                           IdentifyCase{{"--identify", "--", "-e", "--"},
                                                        {"-e", "--"}}));

// A row describes either a refusal, through a message that is not empty, or a success, through the
// remaining fields. In a refusal row game and file are fillers that are not compared.
struct EditCase {
    std::vector<std::string_view> args;  // after "edit"
    std::int32_t game;                   // 0: the game FILE is identified as
    // Compared with line.input. For a resume this is the folder named, or empty when none is.
    std::string file;
    std::string message;  // not empty: refused with it
    bool force = false;
    // Read only when message is empty. Rows that expect editHelp or resume must spell out force
    // first to reach it.
    CommandLine::Action action = CommandLine::Action::edit;
};

// Prints the words after "edit" only, so put that word in front when repeating a failed row by
// hand.
void PrintTo(const EditCase& c, std::ostream* os) {
    for (std::string_view arg : c.args) *os << '[' << arg << ']';
}

class EditCommand : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditCommand, NamesTheFileAndTheGameOrSaysWhatIsWrong) {
    const EditCase& c = GetParam();
    std::vector<std::string_view> args = {"edit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine line = parse(args);
    // Returns early so that the fillers in game and file are not checked against a refused line.
    if (!c.message.empty()) {
        EXPECT_EQ(line.action, Action::fail);
        EXPECT_EQ(line.message, c.message);
        return;
    }
    ASSERT_EQ(line.action, c.action) << line.message;
    // The help rows settle the action alone; no game or file is expected of them.
    if (c.action == Action::editHelp) return;
    EXPECT_EQ(line.game, c.game);
    // Worked out instead of stored in the row: an edit with game 0 must ask for identification,
    // while a resume also has game 0 but must not, because its game is already recorded.
    EXPECT_EQ(line.identifyGame, c.action == Action::edit && c.game == 0);
    EXPECT_EQ(line.force, c.force);
    EXPECT_EQ(line.input, c.file);
}

// Refusals after the word "edit" end with that command's usage instead of the general one.
const std::string kEditUsageTail = "; " + std::string(kEditUsage);

// Only the leading "edit" is the command, so {"-g", "2", "--", "edit"} edits a file of that name.
// As in a pass, a later -g replaces an earlier one. After "--" even --resume is a file name, and
// the row expects a plain edit of it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, EditCommand,
    ::testing::Values(
        EditCase{{"-g", "2", "items.dat"}, 2, "items.dat", ""},
        EditCase{{"items.dat", "--game=Jessamar"}, 3, "items.dat", ""},
        EditCase{{"-g1", "--", "-x.dat"}, 1, "-x.dat", ""},
        EditCase{{"-g", "2", "--", "edit"}, 2, "edit", ""},
        // No game, or auto: the one the file is identified as.
        EditCase{{"items.dat"}, 0, "items.dat", ""},
        EditCase{{"-g", "auto", "items.dat"}, 0, "items.dat", ""},
        EditCase{{"items.dat", "--game=AUTO"}, 0, "items.dat", ""},
        EditCase{{"-g", "auto", "-g", "3", "items.dat"}, 3, "items.dat", ""},
        EditCase{{"--force", "-g", "2", "items.dat"}, 2, "items.dat", "", true},
        EditCase{{"-g", "2", "--", "--force"}, 2, "--force", ""},
        EditCase{{"-g", "2"}, 0, "", "tessolin: edit needs a FILE" + kEditUsageTail},
        // The standard input cannot take the edit back.
        EditCase{{"-g", "2", "-"}, 0, "", "tessolin: edit needs a FILE" + kEditUsageTail},
        EditCase{{}, 0, "", "tessolin: edit needs a FILE" + kEditUsageTail},
        // --force answers for a game given.
        EditCase{
            {"--force", "items.dat"}, 0, "", "tessolin: --force needs -g GAME" + kEditUsageTail},
        EditCase{{"-g", "auto", "--force", "items.dat"},
                 0,
                 "",
                 "tessolin: --force cannot go with -g auto" + kEditUsageTail},
        EditCase{{"-g", "1", "a.dat", "b.dat"},
                 0,
                 "",
                 "tessolin: unexpected argument 'b.dat'" + kEditUsageTail},
        EditCase{{"-e", "-g", "1", "a.dat"},
                 0,
                 "",
                 "tessolin: unexpected argument '-e'" + kEditUsageTail},
        EditCase{
            {"a.dat", "-g"}, 0, "", "tessolin: -g needs a game: " + kGameList + kEditUsageTail},
        EditCase{{"-g", "4", "a.dat"}, 0, "", "tessolin: no such game '4': " + kGameList},
        EditCase{{"-g", "autox", "a.dat"}, 0, "", "tessolin: no such game 'autox': " + kGameList},
        // edit's own usage, alone.
        EditCase{{"--help"}, 0, "", "", false, Action::editHelp},
        EditCase{
            {"a.dat", "--help"}, 0, "", "tessolin: unexpected argument '--help'" + kEditUsageTail},
        // A left edit put back: the one left, or the folder named; the game
        // is the one recorded.
        EditCase{{"--resume"}, 0, "", "", false, Action::resume},
        EditCase{{"--resume", "--force", "/run/tessolin-x"},
                 0,
                 "/run/tessolin-x",
                 "",
                 true,
                 Action::resume},
        EditCase{{"--", "--resume"}, 0, "--resume", ""},
        EditCase{{"--resume", "-g", "2"},
                 0,
                 "",
                 "tessolin: --resume cannot go with -g" + kEditUsageTail},
        EditCase{
            {"--resume", "a", "b"}, 0, "", "tessolin: unexpected argument 'b'" + kEditUsageTail}));

// A lone FILE: edited where Explorer starts a program so (a file dropped on
// it), a wrong command line that names edit elsewhere. Only a word that
// could be a file is one.
struct LoneFileCase {
    std::vector<std::string_view> args;
    // Given in each row instead of taken from kLoneFile, so both behaviours are tested on every
    // platform.
    LoneFile lone;
    Action action;
    std::string result;  // edit: the file; fail: the message
};

// The setting is printed too, because {"items.dat"} appears once with each value and the arguments
// alone would not tell the rows apart.
void PrintTo(const LoneFileCase& c, std::ostream* os) {
    for (std::string_view arg : c.args) *os << '[' << arg << ']';
    *os << (c.lone == LoneFile::edit ? " edited" : " refused");
}

class LoneFileCommand : public ::testing::TestWithParam<LoneFileCase> {};

TEST_P(LoneFileCommand, IsEditOrNamesIt) {
    const LoneFileCase& c = GetParam();
    const CommandLine line = parseCommandLine(c.args, c.lone);
    ASSERT_EQ(line.action, c.action) << line.message;
    if (c.action == Action::edit) {
        EXPECT_EQ(line.input, c.result);
        // A lone file comes with no -g, so the game has to be identified, just as for "edit
        // items.dat".
        EXPECT_TRUE(line.identifyGame);
        EXPECT_EQ(line.game, 0);
        EXPECT_FALSE(line.force);
    } else {
        EXPECT_EQ(line.message, c.result);
    }
}

// Kept without the usage tail because the refused {"items.dat"} row puts the edit hint between the
// two.
const std::string kMissing = "tessolin: -e (encrypt) or -d (decrypt) is missing";

// The path row holds UTF-8 bytes and backslashes that must come back unchanged. A hex escape runs
// on for as long as hex digits follow; here "t" and the backslash end it, but a letter from a to f
// straight after would be swallowed.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LoneFileCommand,
    ::testing::Values(
        LoneFileCase{{"items.dat"}, LoneFile::edit, Action::edit, "items.dat"},
        LoneFileCase{{"C:\\Mod D\xc3\xa4t\xc3\xa4\\items.dat"},
                     LoneFile::edit,
                     Action::edit,
                     "C:\\Mod D\xc3\xa4t\xc3\xa4\\items.dat"},
        LoneFileCase{{"items.dat"},
                     LoneFile::refuse,
                     Action::fail,
                     kMissing + " (to edit FILE: tessolin edit FILE)" + kUsageTail},
        // Neither a stream, an empty name, an option nor the command alone.
        LoneFileCase{{"-"}, LoneFile::edit, Action::fail, kMissing + kUsageTail},
        LoneFileCase{{""}, LoneFile::edit, Action::fail, kMissing + kUsageTail},
        LoneFileCase{
            {"-d"}, LoneFile::edit, Action::fail, "tessolin: -g GAME is missing" + kUsageTail},
        LoneFileCase{
            {"edit"}, LoneFile::edit, Action::fail, "tessolin: edit needs a FILE" + kEditUsageTail},
        // A second word is the options' command line as before.
        LoneFileCase{{"a.dat", "b.dat"}, LoneFile::edit, Action::fail, kMissing + kUsageTail}));

// The table above passes its setting explicitly, so this is the one check of the constant itself.
// Each platform compiles just its own branch.
TEST(CommandLine, LoneFileIsEditedOnWindowsAlone) {
#ifdef _WIN32
    EXPECT_EQ(kLoneFile, LoneFile::edit);
#else
    EXPECT_EQ(kLoneFile, LoneFile::refuse);
#endif
}

// An empty list is no error but starts the dialogue. --help and --version answer only when alone;
// WrongOptions holds the rows where they are combined with other words.
TEST(CommandLine, NoArgumentsIsTheDialogueAndLoneOptionsAnswer) {
    EXPECT_EQ(parse({}).action, Action::dialogue);
    EXPECT_EQ(parse({"--help"}).action, Action::help);
    EXPECT_EQ(parse({"--version"}).action, Action::version);
}

}  // namespace
}  // namespace tessolin
