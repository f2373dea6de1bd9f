// What Marrowby's command line asks for: the folder a press codes, or one
// conversion of a game's record files without a window.
#pragma once

#include "record_coder.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace marrowby {

struct CommandLine {
    // run: the window; code: one conversion without it.
    enum class Action { run, code, help, fail };
    Action action = Action::run;
    std::filesystem::path folder;           // run, code: absolute, the folder coded
    std::string message;                    // fail: one line, the program's name in front
    const CoderProfile* profile = nullptr;  // code: the game
};

inline constexpr std::string_view kUsage =
    "usage: marrowby [FOLDER] | marrowby --code GAME [FOLDER]";

// What --help writes: the usage line, then what the program does.
std::string helpText();

// True when `args` (the program's name left out) ask for coding without a
// window, "--code GAME" or "--code=GAME", right or wrong: such a command
// line needs no display, nor the window toolkit's options.
bool codesWithoutWindow(std::span<const std::string_view> args);

// The game named on the command line: quendric, morvale2 or jessamar in any
// case, or 1, 2 and 3 as Tessolin numbers them; null for anything else.
const CoderProfile* profileNamed(std::string_view game);

// True when `args` (the program's name left out) hold an option, which may
// be one of the window toolkit's own; those are parsed only once the
// toolkit has taken its options out.
bool holdsOptions(std::span<const std::string_view> args);

// `args` are the program's arguments without its name and without the
// toolkit's options. At most one FOLDER, relative to `currentFolder`, and it
// must be a folder; without one, `currentFolder` itself (empty when it
// cannot be found). "--code GAME" (or "--code=GAME") codes without a window.
// "--" ends the options, so a folder may start with "-".
CommandLine parseCommandLine(std::span<const std::string_view> args,
                             const std::filesystem::path& currentFolder);

}  // namespace marrowby
