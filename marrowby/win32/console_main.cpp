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

// The arguments as typed, the program's name taken off the front: by the
// rule that CommandLineToArgvW reads the first word with (up to the next
// quote when it starts with one, else up to white space).
std::wstring argumentsAsTyped() {
    std::wstring_view line = ::GetCommandLineW();
    std::size_t end = 0;
    if (!line.empty() && line.front() == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring_view::npos) end = line.size();
    }
    return std::wstring(line.substr(end));
}

int runWindow() {
    const std::wstring program = windowProgram();
    std::wstring line = L"\"" + program + L"\"" + argumentsAsTyped();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        const int error = static_cast<int>(::GetLastError());
        std::u8string name = std::filesystem::path(program).u8string();
        say("marrowby: cannot start the window '" + std::string(name.begin(), name.end()) +
            "': " + sys::errorText(error));
        return 1;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    if (!::GetExitCodeProcess(process.hProcess, &status)) status = 1;
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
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
    return runWindow();
}
