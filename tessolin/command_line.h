// What Tessolin's command line asks for: the dialogue, the help, or one pass
// named by options, for use in scripts and pipes.
#pragma once

#include "cipher_pass.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessolin {

inline constexpr std::string_view kUsage =
    "usage: tessolin [(-e | -d) -g GAME [INPUT [OUTPUT]] | --help | --version]";
inline constexpr std::string_view kEditUsage = "usage: tessolin edit -g GAME FILE";

// The name that stands for a standard stream in place of a file.
inline constexpr std::string_view kStandardStream = "-";

struct CommandLine {
    // dialogue: no arguments; pass: the options' one pass; edit: the file
    // named as the input changed in the user's editor.
    enum class Action { dialogue, help, version, pass, edit, fail };
    Action action = Action::dialogue;
    CipherDirection direction = CipherDirection::encrypt;  // pass
    std::int32_t game = 0;                                 // pass, edit: 1, 2 or 3
    std::string input{kStandardStream};                    // pass: "-" is standard input
    std::string output{kStandardStream};                   // pass: "-" is standard output
    std::string message;  // fail: one line, the program's name in front
};

// The game named on the command line: 1, 2 or 3, or quendric, morvale2 or
// jessamar in any case; 0 for anything else.
std::int32_t gameNamed(std::string_view game);

// `args` are the program's arguments without its name:
//   (-e | --encrypt | -d | --decrypt) (-g | --game) GAME [INPUT [OUTPUT]]
// with the game also as -gGAME or --game=GAME, options and files in any
// order, and "--" ending the options so that a file may start with "-".
// Nothing else but a lone --help or --version, or, first, the command
//   edit (-g | --game) GAME FILE
// with the same forms of the game and "--".
CommandLine parseCommandLine(std::span<const std::string_view> args);

}  // namespace tessolin
