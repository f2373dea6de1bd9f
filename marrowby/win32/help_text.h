// How "marrowby --help" ends on Windows, after the usage and the options:
// the same for the window program and its console twin.
#pragma once

#include <string_view>

namespace marrowby {

inline constexpr std::string_view kWindowsHelpEnd =
    "From cmd or PowerShell, \"marrowby\" runs marrowby.com, which waits and\n"
    "gives the status; marrowby.exe is the window, which they do not wait for.\n"
    "A file named in place of FOLDER (one dropped on marrowby.exe) opens the\n"
    "window on the folder that holds it; --code takes folders alone.\n"
    "Exit status: 0 when the window was closed, or with --code when every\n"
    "source present was coded; 1 when the window could not be opened, or with\n"
    "--code when a file could not be read or written, the folder held none of\n"
    "the source files (said on standard error) or standard output failed;\n"
    "2 for a wrong command line; 3221225786 (0xC000013A, in cmd -1073741510)\n"
    "when --code is stopped by Ctrl+C, Ctrl+Break or the console's closing.\n"
    "The user's guide: README.txt, beside marrowby.exe.\n";

}  // namespace marrowby
