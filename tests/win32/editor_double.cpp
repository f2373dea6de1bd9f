// An editor for the tests of tessolin edit under Wine. Its first argument
// says what it does to the file named by its last one:
//   editor_double append FILE   appends the line "Brigade 4"
//   editor_double nothing FILE  leaves it
//   editor_double fail FILE     appends the line, and ends with status 3
//   editor_double wait FILE     makes LOG.ready, takes Ctrl+C as a console
//                               editor does (and makes LOG.interrupted),
//                               waits until LOG.go is there, then appends
// Where EDITOR_DOUBLE_LOG names a file, LOG, it first writes there its
// arguments, one a line, in UTF-8.
#include <windows.h>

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

bool append(const std::wstring& file) {
    FILE* out = ::_wfopen(file.c_str(), L"ab");
    if (out == nullptr) return false;
    const bool written = std::fputs("Brigade 4\r\n", out) >= 0;
    return std::fclose(out) == 0 && written;
}

std::wstring logName;

bool touch(const std::wstring& file) {
    FILE* made = ::_wfopen(file.c_str(), L"wb");
    return made != nullptr && std::fclose(made) == 0;
}

BOOL WINAPI takeInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    touch(logName + L".interrupted");
    return TRUE;
}

bool exists(const std::wstring& file) {
    return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring what = argv[1];
    const std::wstring file = argv[argc - 1];
    wchar_t logVariable[MAX_PATH * 4] = L"";
    if (::GetEnvironmentVariableW(L"EDITOR_DOUBLE_LOG", logVariable, MAX_PATH * 4) > 0) {
        logName = logVariable;
        FILE* log = ::_wfopen(logName.c_str(), L"wb");
        if (log == nullptr) return 4;
        for (int i = 1; i < argc; ++i) std::fprintf(log, "%s\n", utf8(argv[i]).c_str());
        std::fclose(log);
    }
    if (what == L"nothing") return 0;
    if (what == L"fail") return append(file) ? 3 : 1;
    if (what == L"wait") {
        if (logName.empty()) return 2;
        ::SetConsoleCtrlHandler(takeInterrupt, TRUE);
        if (!touch(logName + L".ready")) return 4;
        while (!exists(logName + L".go")) ::Sleep(20);
    }
    return append(file) ? 0 : 1;
}
