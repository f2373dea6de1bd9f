/*
 * Turns the program's arguments into one CommandLine value, and builds the help, version and error
 * texts that go with it. Parsing first sorts the arguments into a game, toolkit options and
 * folders, then checks what can only be judged once all are read, and last looks the folder up on
 * disk. Failures come back as a value with a message instead of being thrown or printed. The small
 * helpers ahead of the parser hold no state and do the matching of words, options and paths.
 */
#include "command_line.h"

#include "printed_name.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace marrowby {

namespace {

// A lone "-" is too short to be an option and an empty argument has no first character, so both
// end up as folder names.
bool isOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

constexpr std::string_view kCodeOption = "--code";
constexpr std::string_view kVersionOption = "--version";
// Follows kUsage in the help text, so its first line is indented to put "or:" under "usage:".
constexpr std::string_view kAbout =
    "   or: marrowby --help | --version\n"
    "Opens the Skarnveld File Coder window. A press on a game's button codes\n"
    "the source files in FOLDER, the current folder when none is given.\n"
    "With --code GAME it codes them for GAME at once, without a window:\n"
    "GAME is quendric, morvale2 or jessamar (any case), or 1, 2 or 3.\n"
    "\n"
    "  --code GAME, --code=GAME  code FOLDER for GAME without a window\n"
    "  -h, --help                show this text and exit\n"
    "  --version                 show the version and exit\n"
    "  --                        end the options, so that FOLDER may start with -\n";
constexpr std::string_view kGames = "quendric, morvale2 or jessamar; or 1, 2 or 3";

// Compares whole words, since std::equal with both ends given also demands equal lengths:
// "Quendric" matches "quendric", "quen" does not.
bool sameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Folds A to Z alone, so the result does not depend on the C locale as std::tolower would.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

CommandLine failure(std::string message) {
    return {.action = CommandLine::Action::fail, .message = "marrowby: " + std::move(message)};
}

// The toolkit's option that `arg` is, as the toolkit spells it: one dash or
// two, its value after "=" where it takes one so.
const ToolkitOption* toolkitOptionIn(std::string_view arg,
                                     std::span<const ToolkitOption> toolkitOptions) {
    // Drops one dash of two, so "--style" is looked up as "-style", the form in which the names
    // are stored.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    for (const ToolkitOption& option : toolkitOptions) {
        // An option that takes its value only after "=" does not match bare; one that takes it
        // either way does.
        if (arg == option.name && (option.takesValue || !option.takesJoinedValue)) return &option;
        // The "=" must come right after the name, or "-stylesheet=x" would pass for "-style".
        if (option.takesJoinedValue && arg.starts_with(option.name) &&
            arg.substr(option.name.size()).starts_with('=')) {
            return &option;
        }
    }
    return nullptr;
}

// The toolkit's options as --help lists them, a line at a time.
std::string toolkitOptionList(std::span<const ToolkitOption> toolkitOptions) {
    if (toolkitOptions.empty()) return {};
    std::string text = "The window also takes the toolkit's own options (--code takes none):\n";
    std::string line = " ";
    for (std::size_t i = 0; i < toolkitOptions.size(); ++i) {
        const ToolkitOption& option = toolkitOptions[i];
        std::string word(1, ' ');
        word.append(option.name);
        if (option.takesValue) {
            word.append(" VALUE");
        } else if (option.takesJoinedValue) {
            word.append("=VALUE");
        }
        // The comma or full stop joins the word before the width is tested, so it counts towards
        // the 76 columns.
        word.append(i + 1 < toolkitOptions.size() ? "," : ".");
        // Wraps before adding: a line of 70 characters and " -style VALUE," of 14 would make 84,
        // so the line is written out and the word starts the next one.
        if (line.size() + word.size() > 76) {
            text.append(line).push_back('\n');
            line.assign(1, ' ');
        }
        line.append(word);
    }
    text.append(line).push_back('\n');
    return text;
}

// The folder as the user named it, made absolute. ".." is resolved through
// the file system, as the kernel resolves it, so a symbolic link before it
// leads where it leads for every other program.
fs::path absoluteFolder(const fs::path& given, const fs::path& currentFolder,
                        std::error_code& error) {
    const fs::path joined = given.is_absolute() ? given : currentFolder / given;
    const bool climbs = std::any_of(joined.begin(), joined.end(),
                                    [](const fs::path& part) { return part == ".."; });
    // Only a path with ".." needs the disk, and canonical() fails if it does not exist. Any other
    // path is tidied as text, keeping symbolic links as named and leaving a missing folder for the
    // caller to find.
    fs::path folder = climbs ? fs::canonical(joined, error) : joined.lexically_normal();
    // "." under /home/u normalises to "/home/u/", which has no file name and is cut to "/home/u".
    // The root has no relative part and keeps its separator.
    if (!error && !folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();  // no trailing separator
    }
    return folder;
}

}  // namespace

const CoderProfile* profileNamed(std::string_view game) {
    struct Name {
        std::string_view word;
        std::string_view number;
        const CoderProfile* profile;
    };
    static constexpr Name kNames[] = {{"quendric", "1", &kQuendricProfile},
                                      {"morvale2", "2", &kMorvale2Profile},
                                      {"jessamar", "3", &kJessamarProfile}};
    for (const Name& name : kNames) {
        if (sameLetters(game, name.word) || game == name.number) return name.profile;
    }
    return nullptr;
}

std::string helpText(std::span<const ToolkitOption> toolkitOptions, std::string_view end) {
    return std::string(kUsage) + "\n" + std::string(kAbout) + toolkitOptionList(toolkitOptions) +
           "\n" + std::string(end);
}

// MARROWBY_VERSION must expand to a string literal, because it is joined to its neighbours at
// compile time.
std::string versionText() { return "marrowby " MARROWBY_VERSION "\n"; }

// Already carries the program's name, so its result goes straight into a CommandLine; failure()
// would put the name there twice.
std::string unknownOption(std::string_view option) {
    return "marrowby: unknown option " + std::string(option) + " (" + std::string(kUsage) + ")";
}

bool codesWithoutWindow(std::span<const std::string_view> args) {
    return std::any_of(args.begin(), args.end(), [](std::string_view arg) {
        return arg == kCodeOption || arg.starts_with("--code=");
    });
}

// The loop returns at the first error, help or version request, so "--help --bogus" shows the help
// while "--bogus --help" fails. The result owns its strings and keeps no view into `args`.
CommandLine parseCommandLine(std::span<const std::string_view> args, const fs::path& currentFolder,
                             std::span<const ToolkitOption> toolkitOptions) {
    std::vector<std::string_view> folders;
    std::vector<std::string> toolkitArguments;
    const CoderProfile* profile = nullptr;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Only the first "--" is consumed; a second one counts as a folder name.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == kCodeOption || arg.starts_with("--code="))) {
            std::string_view game;
            if (arg != kCodeOption) {
                // The extra 1 skips the "=": "--code=2" leaves "2", and "--code=" leaves an empty
                // name, which matches no game.
                game = arg.substr(kCodeOption.size() + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is the game whatever it looks like, so "--code --help" fails
                // with no such game. A later --code replaces an earlier one.
                game = args[++i];
            } else {
                return failure("--code needs a game: " + std::string(kGames));
            }
            profile = profileNamed(game);
            if (profile == nullptr) {
                return failure("no such game: " + std::string(game) + " (" + std::string(kGames) +
                               ")");
            }
        } else if (!optionsEnded && isHelp(arg)) {
            return {.action = CommandLine::Action::help};
        } else if (!optionsEnded && arg == kVersionOption) {
            return {.action = CommandLine::Action::version};
        } else if (const ToolkitOption* option =
                       optionsEnded ? nullptr : toolkitOptionIn(arg, toolkitOptions)) {
            toolkitArguments.emplace_back(arg);
            const bool valueJoined = arg.find('=') != std::string_view::npos;
            // "-style=fusion" already holds its value; a bare "-style" takes the next argument
            // too, which must be kept from being read as a folder.
            if (option->takesValue && !valueJoined) {
                if (i + 1 == args.size()) return failure(std::string(arg) + " needs a value");
                toolkitArguments.emplace_back(args[++i]);
            }
        } else if (!optionsEnded && isOption(arg)) {
            return {.action = CommandLine::Action::fail, .message = unknownOption(arg)};
        } else {
            folders.push_back(arg);
        }
    }
    // The toolkit's options are the window's alone.
    if (profile != nullptr && !toolkitArguments.empty()) {
        // Tested after the loop because --code may come after a toolkit option. The first entry is
        // an option, never a value, since a value is stored behind its option.
        return {.action = CommandLine::Action::fail,
                .message = unknownOption(toolkitArguments.front())};
    }
    if (folders.size() > 1) {
        return failure("one folder at most (" + std::string(kUsage) + ")");
    }
    const std::string given = folders.empty() ? std::string() : std::string(folders.front());
    // The arguments are UTF-8 on every system; a path made from a plain
    // string would be read in the C library's locale on Windows.
    const fs::path givenPath(std::u8string(given.begin(), given.end()));
    // The current folder matters only when it is the default or the base of a relative path; an
    // absolute FOLDER works without it.
    if (currentFolder.empty() && (folders.empty() || !givenPath.is_absolute())) {
        return failure("cannot find the current folder");
    }
    const CommandLine::Action action =
        profile != nullptr ? CommandLine::Action::code : CommandLine::Action::run;
    if (folders.empty()) {
        return {.action = action,
                .folder = currentFolder,
                .profile = profile,
                .toolkitArguments = std::move(toolkitArguments)};
    }
    // Joined to the current folder, an empty name would quietly mean the current folder itself, so
    // it is refused.
    if (given.empty()) return failure("no such folder: \"\"");
    std::error_code error;
    const fs::path folder = absoluteFolder(givenPath, currentFolder, error);
    // When the path could not be resolved, the status is left blank so that the first error
    // survives for the tests below.
    const fs::file_status status = error ? fs::file_status{} : fs::status(folder, error);
    // A missing path can show in the error, as from canonical(), or in the type that status()
    // returns, so both are tested.
    if (error == std::errc::no_such_file_or_directory ||
        status.type() == fs::file_type::not_found) {
        return failure("no such folder: " + sys::printedName(given));
    }
    if (error == std::errc::not_a_directory)
        return failure("not a folder: " + sys::printedName(given));
    // Has to precede the type test: a folder that cannot be examined has no directory type either
    // and would be reported as "not a folder".
    if (error) return failure("cannot reach " + sys::printedName(given) + ": " + error.message());
    if (status.type() != fs::file_type::directory)
        return failure("not a folder: " + sys::printedName(given));
    return {.action = action,
            .folder = folder,
            .profile = profile,
            .toolkitArguments = std::move(toolkitArguments)};
}

}  // namespace marrowby
