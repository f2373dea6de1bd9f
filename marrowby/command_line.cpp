#include "command_line.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace marrowby {

namespace {

bool isOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

constexpr std::string_view kCodeOption = "--code";
constexpr std::string_view kHelp =
    "Opens the Skarnveld File Coder window. A press on a game's button codes\n"
    "the source files in FOLDER, the current folder when none is given.\n"
    "With --code GAME it codes them for GAME at once, without a window:\n"
    "GAME is quendric, morvale2 or jessamar (any case), or 1, 2 or 3.\n"
    "Exit status with --code: 0 when every source present was coded, 1 when\n"
    "a file could not be read or written; 2 for a wrong command line.\n";
constexpr std::string_view kGames = "quendric, morvale2 or jessamar; or 1, 2 or 3";

bool sameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

CommandLine failure(std::string message) {
    return {CommandLine::Action::fail, {}, "marrowby: " + std::move(message)};
}

// The folder as the user named it, made absolute. ".." is resolved through
// the file system, as the kernel resolves it, so a symbolic link before it
// leads where it leads for every other program.
fs::path absoluteFolder(const fs::path& given, const fs::path& currentFolder,
                        std::error_code& error) {
    const fs::path joined = given.is_absolute() ? given : currentFolder / given;
    const bool climbs = std::any_of(joined.begin(), joined.end(),
                                    [](const fs::path& part) { return part == ".."; });
    fs::path folder = climbs ? fs::canonical(joined, error) : joined.lexically_normal();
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

std::string helpText() { return std::string(kUsage) + "\n" + std::string(kHelp); }

bool codesWithoutWindow(std::span<const std::string_view> args) {
    return std::any_of(args.begin(), args.end(), [](std::string_view arg) {
        return arg == kCodeOption || arg.starts_with("--code=");
    });
}

bool holdsOptions(std::span<const std::string_view> args) {
    return std::any_of(args.begin(), args.end(), isOption);
}

CommandLine parseCommandLine(std::span<const std::string_view> args,
                             const fs::path& currentFolder) {
    std::vector<std::string_view> folders;
    const CoderProfile* profile = nullptr;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == kCodeOption || arg.starts_with("--code="))) {
            std::string_view game;
            if (arg != kCodeOption) {
                game = arg.substr(kCodeOption.size() + 1);
            } else if (i + 1 < args.size()) {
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
            return {CommandLine::Action::help, {}, {}};
        } else if (!optionsEnded && isOption(arg)) {
            return failure("unknown option " + std::string(arg) + " (" + std::string(kUsage) + ")");
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() > 1) {
        return failure("one folder at most (" + std::string(kUsage) + ")");
    }
    const std::string given = folders.empty() ? std::string() : std::string(folders.front());
    // The arguments are UTF-8 on every system; a path made from a plain
    // string would be read in the C library's locale on Windows.
    const fs::path givenPath(std::u8string(given.begin(), given.end()));
    if (currentFolder.empty() && (folders.empty() || !givenPath.is_absolute())) {
        return failure("cannot find the current folder");
    }
    const CommandLine::Action action =
        profile != nullptr ? CommandLine::Action::code : CommandLine::Action::run;
    if (folders.empty()) return {action, currentFolder, {}, profile};
    if (given.empty()) return failure("no such folder: \"\"");
    std::error_code error;
    const fs::path folder = absoluteFolder(givenPath, currentFolder, error);
    const fs::file_status status = error ? fs::file_status{} : fs::status(folder, error);
    if (error == std::errc::no_such_file_or_directory ||
        status.type() == fs::file_type::not_found) {
        return failure("no such folder: " + given);
    }
    if (error == std::errc::not_a_directory) return failure("not a folder: " + given);
    if (error) return failure("cannot reach " + given + ": " + error.message());
    if (status.type() != fs::file_type::directory) return failure("not a folder: " + given);
    return {action, folder, {}, profile};
}

}  // namespace marrowby
