// What the Qt window's command line adds to Marrowby's own: the toolkit's
// options, as Qt 6 takes them out of the arguments, and how the program
// ends, as --help says it.
#pragma once

#include "command_line.h"

#include <string_view>

namespace marrowby {

// Qt's documented options. -display and -geometry are X11's: on another
// platform Qt leaves them, and the program refuses them once Qt has started.
inline constexpr ToolkitOption kQtOptions[] = {
    {"-display", true},
    {"-geometry", true},
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qmljsdebugger", true, true},
    {"-qwindowgeometry", true},
    {"-qwindowicon", true},
    {"-qwindowtitle", true},
    {"-reverse"},
    {"-session", true},
    {"-style", true, true},
    {"-stylesheet", true, true},
    {"-widgetcount"},
};

inline constexpr std::string_view kHelpEnd =
    "Exit status: 0 when the window was closed, or with --code when every\n"
    "source present was coded; 1 when no display could be opened, or with\n"
    "--code when a file could not be read or written, the folder held none of\n"
    "the source files (said on standard error) or standard output failed;\n"
    "2 for a wrong command line; 128 plus the signal's number (129 SIGHUP,\n"
    "130 SIGINT, 143 SIGTERM) when one of those closed the window or stopped\n"
    "--code.\n"
    "The manual: man marrowby\n";

}  // namespace marrowby
