// What Marrowby's command line asks for: the folder a press codes.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace marrowby {

struct CommandLine {
    enum class Action { run, help, fail };
    Action action = Action::run;
    std::filesystem::path folder;  // run: absolute, the folder a press codes
    std::string message;           // fail: one line, the program's name in front
};

inline constexpr std::string_view kUsage = "usage: marrowby [FOLDER]";

// True when `args` (the program's name left out) hold an option, which may
// be one of the window toolkit's own; those are parsed only once the
// toolkit has taken its options out.
bool holdsOptions(std::span<const std::string_view> args);

// `args` are the program's arguments without its name and without the
// toolkit's options. At most one FOLDER, relative to `currentFolder`, and it
// must be a folder; without one, `currentFolder` itself (empty when it
// cannot be found). "--" ends the options, so a folder may start with "-".
CommandLine parseCommandLine(std::span<const std::string_view> args,
                             const std::filesystem::path& currentFolder);

}  // namespace marrowby
