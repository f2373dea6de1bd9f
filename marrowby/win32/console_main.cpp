// marrowby.com, Marrowby's console twin on Windows: a console program, so
// cmd, PowerShell and scripts wait for it and get its exit status. With
// --code it codes the folder itself; without, it starts the window
// (marrowby.exe beside it) with the same arguments and waits for it, as a
// shell waits for the window on other systems. PATHEXT puts .COM before
// .EXE, so "marrowby" typed at a prompt finds this program, while Explorer
// and the Start menu start marrowby.exe.
#include "command_line.h"
#include "console_coding.h"
#include "file_io.h"
#include "help_text.h"
#include "session.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

void say(const std::string& message) { sys::writeStandardError(message + "\n"); }

// This program's own file name with ".exe" for its ".com".
std::wstring windowProgram() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && name.find_first_of(L"\\/", dot) == std::wstring::npos)
        name.resize(dot);
    return name + L".exe";
}

// The window started with the same arguments, word for word, and waited
// for, through the session layer's start and wait (as tessolin's editor).
int runWindow(const std::vector<std::string>& args) {
    const std::u8string wide = std::filesystem::path(windowProgram()).u8string();
    const std::string program(wide.begin(), wide.end());
    const sys::EditorEnd end = sys::runProgram(program, args);
    if (end.startError != 0) {
        say("marrowby: cannot start the window '" + program +
            "': " + sys::sessionErrorText(end.startError));
        return 1;
    }
    if (end.waitError != 0) {
        say("marrowby: cannot wait for the window '" + program +
            "': " + sys::errorText(end.waitError));
        return 1;
    }
    return static_cast<int>(end.status);
}

}  // namespace

int main(int argc, char** argv) {
    sys::useBinaryStandardStreams();
    std::error_code error;
    const std::filesystem::path currentFolder = std::filesystem::current_path(error);
    const std::vector<std::string> given = sys::commandLineArguments(argc, argv);
    const std::vector<std::string_view> args(given.begin(), given.end());
    const marrowby::CommandLine commandLine = marrowby::parseCommandLine(args, currentFolder);
    switch (commandLine.action) {
    case marrowby::CommandLine::Action::help: {
        const std::string text = marrowby::helpText({}, marrowby::kWindowsHelpEnd);
        return sys::finishStandardOutput("marrowby", sys::writeStandardOutput(text), 0,
                                         "cannot write the usage");
    }
    case marrowby::CommandLine::Action::version:
        return sys::finishStandardOutput("marrowby",
                                         sys::writeStandardOutput(marrowby::versionText()), 0);
    case marrowby::CommandLine::Action::fail:
        say(commandLine.message);
        return 2;
    case marrowby::CommandLine::Action::code:
        return marrowby::codeWithoutWindow(*commandLine.profile, commandLine.folder);
    case marrowby::CommandLine::Action::run:
        break;
    }
    return runWindow(given);
}
