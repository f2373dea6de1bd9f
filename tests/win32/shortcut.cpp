// Reads a shell shortcut (.lnk) through the system's own IShellLink, for
// the installer's test under Wine.
//   shortcut FILE.lnk          prints its target, working folder and
//                              arguments, a line each (UTF-8)
//   shortcut --start FILE.lnk  starts it as the shell does: the target
//                              with the arguments as they are stored, in
//                              the working folder with its variables
//                              expanded; waits, and ends with its status
// The started program gets this one's standard streams.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

std::wstring expanded(const std::wstring& text) {
    const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::wstring result(length, L'\0');
    ::ExpandEnvironmentStringsW(text.c_str(), result.data(), length);
    result.resize(length > 0 ? length - 1 : 0);
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool start = argc == 3 && std::wstring(argv[1]) == L"--start";
    if (argc != 2 && !start) {
        std::fprintf(stderr, "usage: shortcut [--start] FILE.lnk\n");
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(argv[argc - 1], STGM_READ))) {
        std::fprintf(stderr, "shortcut: cannot read %s\n", utf8(argv[argc - 1]).c_str());
        return 1;
    }
    wchar_t target[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    wchar_t arguments[INFOTIPSIZE] = {};
    // The raw target, as stored: no search for a moved file.
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetWorkingDirectory(folder, MAX_PATH);
    link->GetArguments(arguments, INFOTIPSIZE);
    if (!start) {
        std::printf("%s\n%s\n%s\n", utf8(target).c_str(), utf8(folder).c_str(),
                    utf8(arguments).c_str());
        return 0;
    }
    std::wstring line = L"\"" + expanded(target) + L"\"";
    if (arguments[0] != L'\0') line += L" " + std::wstring(arguments);
    const std::wstring workingFolder = expanded(folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup,
                          &process)) {
        std::fprintf(stderr, "shortcut: cannot start %s\n", utf8(line).c_str());
        return 1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
