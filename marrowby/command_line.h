// What Marrowby's command line asks for: the folder a press codes, or one
// conversion of a game's record files without a window.
#pragma once

#include "record_coder.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby {

struct CommandLine {
    // run: the window; code: one conversion without it.
    enum class Action { run, code, help, version, fail };
    Action action = Action::run;
    std::filesystem::path folder{};  // run, code: absolute, the folder coded
    // run: the file named in place of a folder, its name alone, when the
    // folder is the one that holds it (see FileGiven).
    std::filesystem::path file{};
    std::string message{};                  // fail: one line, the program's name in front
    const CoderProfile* profile = nullptr;  // code: the game
    // run: the window toolkit's own options, with their values, in the
    // order given, for the toolkit alone.
    std::vector<std::string> toolkitArguments{};
};

// One of the window toolkit's own options, which the window hands on to it.
struct ToolkitOption {
    std::string_view name;          // with one dash, as "-style"; "--style" is the same
    bool takesValue = false;        // the next argument, as "-style fusion"
    bool takesJoinedValue = false;  // after "=", as "-style=fusion"
};

// What the window makes of a file named in place of a FOLDER: on Windows,
// where Explorer starts it so with a file dropped on its icon, the folder
// that holds it; elsewhere, "not a folder". --code takes folders alone.
enum class FileGiven { itsFolder, refuse };
#ifdef _WIN32
inline constexpr FileGiven kFileGiven = FileGiven::itsFolder;
#else
inline constexpr FileGiven kFileGiven = FileGiven::refuse;
#endif

inline constexpr std::string_view kUsage =
    "usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER]";

// What --help writes: the usage lines, the options (`toolkitOptions`
// among them, for the window), then `end`: what this system's program adds,
// its exit statuses among them.
std::string helpText(std::span<const ToolkitOption> toolkitOptions, std::string_view end);

// What --version writes.
std::string versionText();

// The message for an option that is none of the program's, nor of the
// toolkit's where it is taken.
std::string unknownOption(std::string_view option);

// True when `args` (the program's name left out) ask for coding without a
// window, "--code GAME" or "--code=GAME", right or wrong: such a command
// line needs no display, nor the window toolkit's options.
bool codesWithoutWindow(std::span<const std::string_view> args);

// The game named on the command line: quendric, morvale2 or jessamar in any
// case, or 1, 2 and 3 as Tessolin numbers them; null for anything else.
const CoderProfile* profileNamed(std::string_view game);

// `args` are the program's arguments without its name. At most one FOLDER,
// relative to `currentFolder`, and it must be a folder; without one,
// `currentFolder` itself (empty when it cannot be found). "--code GAME" (or
// "--code=GAME") codes without a window. `toolkitOptions` are taken for the
// window alone, with their values, and set aside for the toolkit; with
// --code they are unknown. "--" ends the options, so a folder may start
// with "-". A regular file for the window as `fileGiven` says. The whole
// command line is judged here, so that nothing waits for a display to be
// opened first.
CommandLine parseCommandLine(std::span<const std::string_view> args,
                             const std::filesystem::path& currentFolder,
                             std::span<const ToolkitOption> toolkitOptions = {},
                             FileGiven fileGiven = kFileGiven);

}  // namespace marrowby
