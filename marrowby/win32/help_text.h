// What "marrowby --help" says on Windows, after the usage line: the same
// for the window program and its console twin.
#pragma once

#include <string_view>

namespace marrowby {

inline constexpr std::string_view kWindowsHelp =
    "Opens the Skarnveld File Coder window. A press on a game's button codes\n"
    "the source files in FOLDER, the current folder when none is given.\n"
    "With --code GAME it codes them for GAME at once, without a window:\n"
    "GAME is quendric, morvale2 or jessamar (any case), or 1, 2 or 3.\n"
    "From cmd or PowerShell, \"marrowby\" runs marrowby.com, which waits and\n"
    "gives the status; marrowby.exe is the window, which they do not wait for.\n"
    "Exit status with --code: 0 when every source present was coded, 1 when\n"
    "a file could not be read or written; 2 for a wrong command line;\n"
    "3221225786 (0xC000013A, in cmd -1073741510) when stopped by Ctrl+C,\n"
    "Ctrl+Break or the console's closing.\n";

}  // namespace marrowby
