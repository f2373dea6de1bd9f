// Marrowby on Windows: codes the Skarnveld source files of a folder (the
// current one unless named on the command line) into the record files of the
// game whose button is pressed.
#include "coder_window.h"
#include "command_line.h"
#include "console_coding.h"
#include "file_io.h"
#include "help_text.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int showWindow(const fs::path& folder, const fs::path& file, int showCommand) {
    // The folder chooser is a COM object of the shell's.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    CoderWindow window(folder, file);
    if (!window.show(showCommand)) {
        const std::string reason = sys::errorText(static_cast<int>(::GetLastError()));
        ::MessageBoxW(nullptr, (L"The window could not be opened: " + wideText(reason)).c_str(),
                      wideText(marrowby::form::kForm.text).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
    const int status = window.run();
    // Closing stops a running conversion at its next record. A source stalled
    // in a read cannot be stopped: end without it, which takes its unfinished
    // record file away with the process and leaves the old one.
    if (!window.waitForCoding(std::chrono::seconds(1))) std::_Exit(status);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    std::error_code error;
    const fs::path currentFolder = fs::current_path(error);  // empty when it is gone
    const std::vector<std::string> given = sys::commandLineArguments(__argc, __argv);
    const std::vector<std::string_view> args(given.begin(), given.end());
    const marrowby::CommandLine commandLine = marrowby::parseCommandLine(args, currentFolder);
    const bool withoutWindow = marrowby::codesWithoutWindow(args);

    switch (commandLine.action) {
    case marrowby::CommandLine::Action::help: {
        sys::useParentConsole();
        const std::string text = marrowby::helpText({}, marrowby::kWindowsHelpEnd);
        return sys::finishStandardOutput("marrowby", sys::writeStandardOutput(text), 0,
                                         "cannot write the usage");
    }
    case marrowby::CommandLine::Action::version:
        sys::useParentConsole();
        return sys::finishStandardOutput("marrowby",
                                         sys::writeStandardOutput(marrowby::versionText()), 0);
    case marrowby::CommandLine::Action::fail:
        sys::useParentConsole();
        sys::writeStandardError(commandLine.message + "\n");
        // Started from Explorer or a shortcut there is no console to read it in.
        if (!withoutWindow) {
            // A sentence of its own there, without the program's name.
            std::string message = commandLine.message;
            if (message.starts_with("marrowby: ")) message.erase(0, 10);
            if (!message.empty() && message[0] >= 'a' && message[0] <= 'z') message[0] -= 'a' - 'A';
            ::MessageBoxW(nullptr, wideText(message).c_str(),
                          wideText(marrowby::form::kForm.text).c_str(), MB_OK | MB_ICONERROR);
        }
        return 2;
    case marrowby::CommandLine::Action::code:
        sys::useParentConsole();
        return marrowby::codeWithoutWindow(*commandLine.profile, commandLine.folder);
    case marrowby::CommandLine::Action::run:
        break;
    }
    return showWindow(commandLine.folder, commandLine.file, showCommand);
}
