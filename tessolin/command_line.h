// What Tessolin's command line asks for: the dialogue, the help, or one pass
// named by options, for use in scripts and pipes.
#pragma once

#include "cipher_pass.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

inline constexpr std::string_view kUsage =
    "usage: tessolin [(-e | -d) -g GAME [--force] [INPUT [OUTPUT]] | edit [-g GAME [--force]] "
    "FILE | --identify [FILE...] | --help | --version]";
inline constexpr std::string_view kEditUsage =
    "usage: tessolin edit [-g GAME [--force]] FILE | edit --resume [--force] [FOLDER]";

// What a lone FILE, with no option, asks for: on Windows, where Explorer
// starts a program so with the file dropped on it, `edit FILE`; elsewhere,
// a wrong command line that names `tessolin edit FILE`.
enum class LoneFile { edit, refuse };
#ifdef _WIN32
inline constexpr LoneFile kLoneFile = LoneFile::edit;
#else
inline constexpr LoneFile kLoneFile = LoneFile::refuse;
#endif

// The name that stands for a standard stream in place of a file.
inline constexpr std::string_view kStandardStream = "-";

struct CommandLine {
    // dialogue: no arguments; pass: the options' one pass; identify: which
    // game each file is enciphered for, if any; edit: the file named as the
    // input changed in the user's editor.
    // resume: the edit left in the folder named as the input ("" for the
    // one left) put back; editHelp: edit's own usage.
    enum class Action { dialogue, help, version, pass, identify, edit, resume, editHelp, fail };
    Action action = Action::dialogue;
    CipherDirection direction = CipherDirection::encrypt;  // pass
    std::int32_t game = 0;  // pass, edit: 1, 2 or 3, or 0 with identifyGame
    // pass, edit: -g auto (for edit also no -g), decipher with the game the
    // input is identified as.
    bool identifyGame = false;
    // pass, edit: --force, no identification of the input first; resume:
    // put back over a file changed since the edit began.
    bool force = false;
    std::string input{kStandardStream};   // pass: "-" is standard input; edit: FILE
    std::string output{kStandardStream};  // pass: "-" is standard output
    std::vector<std::string> files;       // identify: "-" is standard input
    std::string message;                  // fail: one line, the program's name in front
};

// The game named on the command line: 1, 2 or 3, or quendric, morvale2 or
// jessamar in any case; 0 for anything else.
std::int32_t gameNamed(std::string_view game);

// `args` are the program's arguments without its name:
//   (-e | --encrypt | -d | --decrypt) (-g | --game) GAME [--force] [INPUT [OUTPUT]]
// with the game also as -gGAME or --game=GAME (GAME auto, in any case,
// with -d alone), options and files in any order, and "--" ending the
// options so that a file may start with "-"; or --identify first and then
// the files (none: standard input); or, first, the command
//   edit [(-g | --game) GAME [--force]] FILE
// with the same forms of the game (no game: auto) and "--", or
//   edit --resume [--force] [FOLDER]
// or `edit --help`; nothing else but a lone --help or --version; a lone FILE
// as `lone` says.
CommandLine parseCommandLine(std::span<const std::string_view> args, LoneFile lone = kLoneFile);

}  // namespace tessolin
